#include "terrakiln_preflight/support/child_run.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

extern char** environ;  // NOLINT(readability-redundant-declaration): POSIX declares it nowhere

namespace terrakiln_preflight {

namespace {

constexpr std::array kTerminalSignals{SIGINT, SIGTERM, SIGHUP};

std::string failed(const char* step, int error) {
    return std::string(step) + ": " + std::strerror(error);
}

bool is_replaced(const std::string& entry, const ChildLaunch& launch) {
    const std::string name = entry.substr(0, entry.find('='));
    return std::ranges::find(launch.unset, name) != launch.unset.end() ||
           std::ranges::any_of(launch.env, [&](const auto& pair) { return pair.first == name; });
}

std::vector<std::string> environment_of(const ChildLaunch& launch) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (!is_replaced(*entry, launch)) {
            entries.emplace_back(*entry);
        }
    }
    for (const auto& [name, value] : launch.env) {
        entries.push_back(name + "=" + value);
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

struct Pipe {
    UniqueFd read_end;
    UniqueFd write_end;
};

std::variant<Pipe, std::string> make_pipe() {
    std::array<int, 2> fds{-1, -1};
    if (::pipe2(fds.data(), O_CLOEXEC) != 0) {
        return failed("pipe2", errno);
    }
    return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// The child's standard streams: where its input comes from and where its output goes.
struct ChildStreams {
    int input = -1;  // -1: /dev/null
    int output = -1;
};

class FileActions {
  public:
    FileActions() = default;
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    ~FileActions() {
        if (ready_) {
            ::posix_spawn_file_actions_destroy(&actions_);
        }
    }

    // 0 or the error of the first step that failed.
    int set_up(const ChildStreams& streams) {
        int error = ::posix_spawn_file_actions_init(&actions_);
        ready_ = error == 0;
        if (error == 0) {
            error = streams.input < 0 ? ::posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO,
                                                                           "/dev/null", O_RDONLY, 0)
                                      : ::posix_spawn_file_actions_adddup2(&actions_, streams.input,
                                                                           STDIN_FILENO);
        }
        for (const int target : {STDOUT_FILENO, STDERR_FILENO}) {
            if (error == 0) {
                error = ::posix_spawn_file_actions_adddup2(&actions_, streams.output, target);
            }
        }
        if (error == 0) {
            error = ::posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
        }
        return error;
    }
    const posix_spawn_file_actions_t* get() const { return &actions_; }

  private:
    posix_spawn_file_actions_t actions_{};
    bool ready_ = false;
};

class SpawnAttributes {
  public:
    SpawnAttributes() = default;
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    ~SpawnAttributes() {
        if (ready_) {
            ::posix_spawnattr_destroy(&attributes_);
        }
    }

    int set_up() {
        int error = ::posix_spawnattr_init(&attributes_);
        ready_ = error == 0;
        sigset_t defaulted;
        sigset_t mask;
        sigemptyset(&defaulted);
        if (error == 0) {
            error = ::pthread_sigmask(SIG_SETMASK, nullptr, &mask);
        }
        for (const int signal : kTerminalSignals) {
            sigaddset(&defaulted, signal);
            sigdelset(&mask, signal);
        }
        if (error == 0) {
            error = ::posix_spawnattr_setsigdefault(&attributes_, &defaulted);
        }
        if (error == 0) {
            error = ::posix_spawnattr_setsigmask(&attributes_, &mask);
        }
        if (error == 0) {
            error = ::posix_spawnattr_setflags(&attributes_,
                                               POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        }
        return error;
    }
    const posix_spawnattr_t* get() const { return &attributes_; }

  private:
    posix_spawnattr_t attributes_{};
    bool ready_ = false;
};

[[noreturn]] void report_and_exit(int error_fd, int error) {
    [[maybe_unused]] const ssize_t ignored = ::write(error_fd, &error, sizeof error);
    ::_exit(127);
}

// Runs in the forked child of a possibly multi-threaded process: async-signal-safe calls only.
// Any failure is reported through `error_fd` (close-on-exec, so silence means the exec happened).
[[noreturn]] void become_child(const ChildStreams& streams, int error_fd, rlim_t file_size_limit,
                               const char* program, char** argv, char** envp) {
    const int input = streams.input >= 0 ? streams.input : ::open("/dev/null", O_RDONLY);
    if (input < 0 || ::dup2(input, STDIN_FILENO) < 0 || ::dup2(streams.output, STDOUT_FILENO) < 0 ||
        ::dup2(streams.output, STDERR_FILENO) < 0) {
        report_and_exit(error_fd, errno);
    }
    // The error pipe is close-on-exec and stays open past this: everything else goes.
    for (int fd = 3; fd < error_fd; ++fd) {
        ::close(fd);
    }
    ::close_range(static_cast<unsigned>(error_fd) + 1, ~0U, 0);
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigset_t unblocked;
    sigemptyset(&unblocked);
    for (const int signal : kTerminalSignals) {
        ::sigaction(signal, &default_action, nullptr);
        sigaddset(&unblocked, signal);
    }
    ::sigprocmask(SIG_UNBLOCK, &unblocked, nullptr);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    const rlimit limit{file_size_limit, file_size_limit};
    if (::sigaction(SIGXFSZ, &ignore, nullptr) != 0 || ::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
        report_and_exit(error_fd, errno);
    }
    ::execve(program, argv, envp);
    report_and_exit(error_fd, errno);
}

// posix_spawn cannot set a resource limit or ignore a signal in the child, so a run with a file
// size limit forks; glibc's posix_spawn reports a failed exec, and so does this.
std::variant<pid_t, std::string> fork_with_limit(const ChildStreams& streams, rlim_t limit,
                                                 const std::filesystem::path& program, char** argv,
                                                 char** envp) {
    auto errors = make_pipe();
    if (auto* error = std::get_if<std::string>(&errors)) {
        return *error;
    }
    Pipe& error_pipe = std::get<Pipe>(errors);
    const pid_t pid = ::fork();
    if (pid < 0) {
        return failed("fork", errno);
    }
    if (pid == 0) {
        become_child(streams, error_pipe.write_end.get(), limit, program.c_str(), argv, envp);
    }
    error_pipe.write_end.reset();
    int child_error = 0;
    ssize_t got = 0;
    do {
        got = ::read(error_pipe.read_end.get(), &child_error, sizeof child_error);
    } while (got < 0 && errno == EINTR);
    if (got == sizeof child_error) {
        int ignored = 0;
        while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
        }
        return failed(("start " + program.native()).c_str(), child_error);
    }
    return pid;
}

std::variant<pid_t, std::string> spawn(const ChildStreams& streams,
                                       const std::filesystem::path& program, char** argv,
                                       char** envp) {
    FileActions actions;
    if (const int error = actions.set_up(streams); error != 0) {
        return failed("posix_spawn_file_actions", error);
    }
    SpawnAttributes attributes;
    if (const int error = attributes.set_up(); error != 0) {
        return failed("posix_spawnattr", error);
    }
    pid_t pid = -1;
    if (const int error =
            ::posix_spawn(&pid, program.c_str(), actions.get(), attributes.get(), argv, envp);
        error != 0) {
        return failed(("start " + program.native()).c_str(), error);
    }
    return pid;
}

// Writes what the pipe takes now. A reader that has gone raises SIGPIPE for this thread: it is
// blocked around the write and a SIGPIPE this write raised is taken back, so the test process
// lives on and the input just ends.
bool write_some(int fd, std::string& pending) {
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    sigset_t before;
    ::pthread_sigmask(SIG_BLOCK, &pipe_signal, &before);
    sigset_t waiting;
    sigpending(&waiting);
    const bool was_pending = sigismember(&waiting, SIGPIPE) == 1;
    const ssize_t written = ::write(fd, pending.data(), pending.size());
    const int error = errno;
    if (written < 0 && error == EPIPE && !was_pending) {
        const timespec now{};
        while (::sigtimedwait(&pipe_signal, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (written > 0) {
        pending.erase(0, static_cast<std::size_t>(written));
        return !pending.empty();
    }
    return written < 0 && (error == EAGAIN || error == EINTR);
}

}  // namespace

bool ChildOutcome::exited_with(int code) const {
    return wait_error == 0 && WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == code;
}

int ChildOutcome::exit_code() const {
    return wait_error == 0 && WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
}

std::string ChildOutcome::how_it_ended() const {
    if (wait_error != 0) {
        return failed("not reaped", wait_error);
    }
    if (WIFEXITED(wait_status)) {
        return "exit " + std::to_string(WEXITSTATUS(wait_status));
    }
    if (WIFSIGNALED(wait_status)) {
        return "signal " + std::to_string(WTERMSIG(wait_status));
    }
    return "wait status " + std::to_string(wait_status);
}

std::variant<RunningChild, std::string> RunningChild::start(const ChildLaunch& launch) {
    std::vector<std::string> arg_strings{launch.program.native()};
    arg_strings.insert(arg_strings.end(), launch.args.begin(), launch.args.end());
    std::vector<char*> argv = pointers_to(arg_strings);
    std::vector<std::string> env_strings = environment_of(launch);
    std::vector<char*> envp = pointers_to(env_strings);

    auto output = make_pipe();
    if (auto* error = std::get_if<std::string>(&output)) {
        return *error;
    }
    Pipe input;
    if (launch.input) {
        auto made = make_pipe();
        if (auto* error = std::get_if<std::string>(&made)) {
            return *error;
        }
        input = std::move(std::get<Pipe>(made));
        if (::fcntl(input.write_end.get(), F_SETFL, O_NONBLOCK) != 0) {
            return failed("fcntl", errno);
        }
    }
    const ChildStreams streams{.input = input.read_end.get(),
                               .output = std::get<Pipe>(output).write_end.get()};
    auto started = launch.file_size_limit
                       ? fork_with_limit(streams, *launch.file_size_limit, launch.program,
                                         argv.data(), envp.data())
                       : spawn(streams, launch.program, argv.data(), envp.data());
    if (auto* error = std::get_if<std::string>(&started)) {
        return *error;
    }
    return RunningChild(std::get<pid_t>(started), std::move(std::get<Pipe>(output).read_end),
                        std::move(input.write_end), launch.input.value_or(""));
}

RunningChild::RunningChild(pid_t pid, UniqueFd output, UniqueFd input, std::string pending_input)
    : pid_(pid),
      output_(std::move(output)),
      input_(std::move(input)),
      pending_input_(std::move(pending_input)) {
    if (pending_input_.empty()) {
        input_.reset();
    }
}

RunningChild::RunningChild(RunningChild&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      output_(std::move(other.output_)),
      input_(std::move(other.input_)),
      pending_input_(std::move(other.pending_input_)) {}

RunningChild::~RunningChild() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int ignored = 0;
        while (::waitpid(pid_, &ignored, 0) < 0 && errno == EINTR) {
        }
    }
}

void RunningChild::send(int signal) const {
    ::kill(pid_, signal);
}

ChildOutcome RunningChild::finish(std::optional<std::chrono::milliseconds> limit) {
    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> until;
    if (limit) {
        until = Clock::now() + *limit;
    }
    ChildOutcome outcome;
    outcome.pid = pid_;
    std::array<char, 65536> chunk{};
    for (;;) {
        int timeout = -1;
        if (until) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(*until - Clock::now()).count();
            timeout = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left, 0));
        }
        std::array<pollfd, 2> polled{pollfd{.fd = output_.get(), .events = POLLIN, .revents = 0},
                                     pollfd{.fd = input_.get(), .events = POLLOUT, .revents = 0}};
        const nfds_t count = input_.valid() ? 2 : 1;
        const int ready = ::poll(polled.data(), count, timeout);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready == 0 && !outcome.killed_after_limit) {
            // Past the limit: the output ends once the child is gone.
            ::kill(pid_, SIGKILL);
            outcome.killed_after_limit = true;
            until.reset();
            continue;
        }
        if (count == 2 && polled[1].revents != 0 && !write_some(input_.get(), pending_input_)) {
            input_.reset();
        }
        if (polled[0].revents == 0) {
            continue;
        }
        const ssize_t got = ::read(output_.get(), chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        outcome.output.append(chunk.data(), static_cast<std::size_t>(got));
    }
    input_.reset();
    while (::waitpid(pid_, &outcome.wait_status, 0) < 0) {
        if (errno != EINTR) {
            outcome.wait_error = errno;
            break;
        }
    }
    pid_ = -1;
    return outcome;
}

std::variant<ChildOutcome, std::string> run_child(const ChildLaunch& launch) {
    auto started = RunningChild::start(launch);
    if (auto* error = std::get_if<std::string>(&started)) {
        return *error;
    }
    return std::get<RunningChild>(started).finish();
}

}  // namespace terrakiln_preflight
