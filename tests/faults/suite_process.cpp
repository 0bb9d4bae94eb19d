#include "suite_process.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>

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

SuiteOutcome run_suite(const SuiteLaunch& launch) {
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

    SuiteOutcome outcome;
    outcome.pid = ::fork();
    if (outcome.pid < 0) {
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    }
    if (outcome.pid == 0) {
        become_suite(write_end.get(), launch, argv.data(), envp.data());
    }
    write_end.reset();

    std::array<char, 65536> chunk{};
    for (;;) {
        const ssize_t got = ::read(read_end.get(), chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        outcome.output.append(chunk.data(), static_cast<std::size_t>(got));
    }
    while (::waitpid(outcome.pid, &outcome.wait_status, 0) < 0) {
        if (errno != EINTR) {
            throw std::runtime_error(std::string("waitpid: ") + std::strerror(errno));
        }
    }
    return outcome;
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
