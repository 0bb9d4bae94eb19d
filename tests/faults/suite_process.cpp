#include "suite_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <utility>

extern char** environ;  // NOLINT(readability-redundant-declaration): POSIX declares it nowhere

namespace faults {

namespace {

class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

  private:
    int fd_;
};

bool is_unset(const std::string& entry, const SuiteLaunch& launch) {
    const std::string name = entry.substr(0, entry.find('='));
    return std::ranges::any_of(launch.unset,
                               [&](const std::string& unset) { return unset == name; }) ||
           std::ranges::any_of(launch.env, [&](const auto& pair) { return pair.first == name; });
}

std::vector<std::string> environment_of(const SuiteLaunch& launch) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (!is_unset(*entry, launch)) {
            entries.emplace_back(*entry);
        }
    }
    for (const auto& [name, value] : launch.env) {
        entries.push_back(name);
        entries.back().append("=").append(value);
    }
    return entries;
}

std::vector<char*> pointers_to(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    pointers.reserve(strings.size() + 1);
    for (std::string& text : strings) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// Runs in the forked child of a possibly multi-threaded process: async-signal-safe calls only.
[[noreturn]] void become_suite(int output_fd, const SuiteLaunch& launch, char** argv, char** envp) {
    if (::dup2(output_fd, STDOUT_FILENO) < 0 || ::dup2(output_fd, STDERR_FILENO) < 0) {
        ::_exit(126);
    }
    ::close_range(3, ~0U, 0);
    // The signals the suite acts on start as they do from a terminal, whatever this process was
    // handed (a shell's background job, for one, starts with SIGINT ignored).
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigset_t unblocked;
    sigemptyset(&unblocked);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        ::sigaction(signal, &default_action, nullptr);
        sigaddset(&unblocked, signal);
    }
    ::sigprocmask(SIG_UNBLOCK, &unblocked, nullptr);
    if (launch.file_size_limit) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        const rlimit limit{*launch.file_size_limit, *launch.file_size_limit};
        if (::sigaction(SIGXFSZ, &ignore, nullptr) != 0 || ::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            ::_exit(126);
        }
    }
    ::execve(launch.program.c_str(), argv, envp);
    ::_exit(127);
}

}  // namespace

bool SuiteOutcome::exited_with(int code) const {
    return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == code;
}

std::string SuiteOutcome::how_it_ended() const {
    if (WIFEXITED(wait_status)) {
        return "exit " + std::to_string(WEXITSTATUS(wait_status));
    }
    if (WIFSIGNALED(wait_status)) {
        return "signal " + std::to_string(WTERMSIG(wait_status));
    }
    return "wait status " + std::to_string(wait_status);
}

RunningSuite::RunningSuite(const SuiteLaunch& launch) {
    std::vector<std::string> arg_strings{launch.program.native()};
    arg_strings.insert(arg_strings.end(), launch.args.begin(), launch.args.end());
    std::vector<char*> argv = pointers_to(arg_strings);
    std::vector<std::string> env_strings = environment_of(launch);
    std::vector<char*> envp = pointers_to(env_strings);

    std::array<int, 2> fds{-1, -1};
    if (::pipe2(fds.data(), O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
    }
    Fd read_end(fds[0]);
    Fd write_end(fds[1]);

    pid_ = ::fork();
    if (pid_ < 0) {
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    }
    if (pid_ == 0) {
        become_suite(write_end.get(), launch, argv.data(), envp.data());
    }
    output_fd_ = read_end.release();
}

RunningSuite::~RunningSuite() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int ignored = 0;
        while (::waitpid(pid_, &ignored, 0) < 0 && errno == EINTR) {
        }
    }
    if (output_fd_ >= 0) {
        ::close(output_fd_);
    }
}

void RunningSuite::send(int signal) const {
    ::kill(pid_, signal);
}

SuiteOutcome RunningSuite::finish(std::optional<std::chrono::milliseconds> limit) {
    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> until;
    if (limit) {
        until = Clock::now() + *limit;
    }
    SuiteOutcome outcome;
    outcome.pid = pid_;
    std::array<char, 65536> chunk{};
    for (;;) {
        int timeout = -1;
        if (until) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(*until - Clock::now()).count();
            timeout = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left, 0));
        }
        pollfd polled{.fd = output_fd_, .events = POLLIN, .revents = 0};
        const int ready = ::poll(&polled, 1, timeout);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready == 0 && !outcome.killed_after_limit) {
            // Past the limit: the output ends once the suite is gone.
            ::kill(pid_, SIGKILL);
            outcome.killed_after_limit = true;
            until.reset();
            continue;
        }
        const ssize_t got = ::read(output_fd_, chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        output_.append(chunk.data(), static_cast<std::size_t>(got));
    }
    while (::waitpid(pid_, &outcome.wait_status, 0) < 0) {
        if (errno != EINTR) {
            throw std::runtime_error(std::string("waitpid: ") + std::strerror(errno));
        }
    }
    pid_ = -1;
    outcome.output = std::move(output_);
    return outcome;
}

SuiteOutcome run_suite(const SuiteLaunch& launch) {
    return RunningSuite(launch).finish();
}

std::string excerpt(const std::string& report) {
    constexpr std::size_t shown = 3000;
    if (report.size() <= 2 * shown) {
        return report;
    }
    return report.substr(0, shown) + "\n[... " + std::to_string(report.size() - 2 * shown) +
           " bytes ...]\n" + report.substr(report.size() - shown);
}

}  // namespace faults
