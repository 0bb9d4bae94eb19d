/*
 * Starts a program with its standard output and error joined in one pipe, optionally feeds it
 * input through another, and gathers the output and the way it ended. RunningChild::start prepares
 * arguments, environment and pipes, then takes the fork path when a file size limit is set and the
 * spawn path otherwise. RunningChild::finish drains the output while feeding the input, and only
 * then reaps the child. A failure to start comes back as text in the variant; later failures are
 * recorded in ChildOutcome, whose accessors check those errors before they look at the wait
 * status.
 */
#include "terrakiln_preflight/support/child_run.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>

#include "foundation/drain.hpp"
#include "foundation/errno_text.hpp"
#include "foundation/pipe.hpp"
#include "foundation/spawn.hpp"

extern char** environ;  // NOLINT(readability-redundant-declaration): POSIX declares it nowhere

namespace terrakiln_preflight {

namespace {

// Both ways of starting a child use this list: ignored and blocked signals are inherited across an
// exec, so without it a child could be deaf to these three.
constexpr std::array kTerminalSignals{SIGINT, SIGTERM, SIGHUP};

std::string failed(const char* step, int error) {
    return std::string(step) + ": " + foundation::errno_text(error);
}

// The name is the text before the first '=': "PATH=/bin" gives "PATH". An entry without '=' is
// compared whole, since substr then takes everything.
bool is_replaced(const std::string& entry, const ChildLaunch& launch) {
    const std::string name = entry.substr(0, entry.find('='));
    return std::ranges::find(launch.unset, name) != launch.unset.end() ||
           std::ranges::any_of(launch.env, [&](const auto& pair) { return pair.first == name; });
}

// `unset` filters inherited entries only, so a name that is in both `unset` and `env` ends up set.
// Dropping the inherited value of each name in `env` keeps the child from seeing that name twice.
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

// The pointers borrow the strings' own buffers: `strings` must stay alive and unchanged until the
// child has been started. The closing null is how exec finds the end of the array.
std::vector<char*> pointers_to(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    pointers.reserve(strings.size() + 1);
    for (std::string& text : strings) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// The child's standard streams: where its input comes from and where its output goes.
struct ChildStreams {
    int input = -1;  // -1: /dev/null
    int output = -1;
};

// Sends the bare int that fork_with_limit reads back at the same size. _exit, unlike exit, neither
// runs the parent's exit handlers nor flushes its copied stdio buffers a second time.
[[noreturn]] void report_and_exit(int error_fd, int error) {
    [[maybe_unused]] const ssize_t ignored = ::write(error_fd, &error, sizeof error);
    ::_exit(127);
}

// Runs in the forked child of a possibly multi-threaded process: async-signal-safe calls only.
// Any failure is reported through `error_fd` (close-on-exec, so silence means the exec happened).
[[noreturn]] void become_child(const ChildStreams& streams, int error_fd, rlim_t file_size_limit,
                               const char* program, char** argv, char** envp) {
    const int input = streams.input >= 0 ? streams.input : ::open("/dev/null", O_RDONLY);
    // The chain stops at its first failure, so errno still belongs to that call when it is
    // reported.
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
    // The default action is restored before the signals are unblocked, so one that arrived in
    // between does not run a handler copied from the parent.
    for (const int signal : kTerminalSignals) {
        ::sigaction(signal, &default_action, nullptr);
        sigaddset(&unblocked, signal);
    }
    ::sigprocmask(SIG_UNBLOCK, &unblocked, nullptr);
    // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of killing the
    // program. Both the ignored signal and the limit survive the exec.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    const rlimit limit{file_size_limit, file_size_limit};
    if (::sigaction(SIGXFSZ, &ignore, nullptr) != 0 || ::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
        report_and_exit(error_fd, errno);
    }
    ::execve(program, argv, envp);
    // Reached only when execve fails, since on success it does not return.
    report_and_exit(error_fd, errno);
}

// posix_spawn cannot set a resource limit or ignore a signal in the child, so a run with a file
// size limit forks; glibc's posix_spawn reports a failed exec, and so does this.
std::variant<pid_t, std::string> fork_with_limit(const ChildStreams& streams, rlim_t limit,
                                                 const std::filesystem::path& program, char** argv,
                                                 char** envp) {
    foundation::Pipe error_pipe;
    if (const int error = foundation::open_pipe(error_pipe); error != 0) {
        return failed("pipe2", error);
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        return failed("fork", errno);
    }
    if (pid == 0) {
        become_child(streams, error_pipe.write_end.get(), limit, program.c_str(), argv, envp);
    }
    // The parent's copy must be closed before the read: while it is open, the pipe could not reach
    // end of file after a successful exec, and the read would block.
    error_pipe.write_end.reset();
    int child_error = 0;
    ssize_t got = 0;
    do {
        got = ::read(error_pipe.read_end.get(), &child_error, sizeof child_error);
    } while (got < 0 && errno == EINTR);
    // A whole int means the child failed before or at the exec and is exiting, so it is reaped
    // here to leave no zombie. End of file gives 0 and means the program is running.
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
    foundation::StartRules rules{.streams = {streams.input, streams.output, streams.output},
                                 .close_from_3 = true,
                                 .default_signals = kTerminalSignals,
                                 .mask = sigset_t{},
                                 .search_path = false};
    // A null new set changes nothing and only fetches this thread's mask. The child gets that mask
    // without the terminal signals.
    if (const int error = ::pthread_sigmask(SIG_SETMASK, nullptr, &*rules.mask); error != 0) {
        return failed("posix_spawnattr", error);
    }
    for (const int signal : kTerminalSignals) {
        sigdelset(&*rules.mask, signal);
    }
    pid_t pid = -1;
    const foundation::StartError started =
        foundation::start_process(pid, program.c_str(), argv, envp, rules);
    switch (started.step) {
        case foundation::StartStep::none:
            return pid;
        case foundation::StartStep::file_actions:
            return failed("posix_spawn_file_actions", started.error);
        case foundation::StartStep::attributes:
            return failed("posix_spawnattr", started.error);
        case foundation::StartStep::exec:
            break;
    }
    return failed(("start " + program.native()).c_str(), started.error);
}

}  // namespace

bool ChildOutcome::exited_with(int code) const {
    return drain_error == 0 && wait_error == 0 && WIFEXITED(wait_status) &&
           WEXITSTATUS(wait_status) == code;
}

// -1 cannot be mistaken for a real exit code, because WEXITSTATUS yields 0 to 255.
int ChildOutcome::exit_code() const {
    return drain_error == 0 && wait_error == 0 && WIFEXITED(wait_status) ? WEXITSTATUS(wait_status)
                                                                         : -1;
}

// The drain error comes first because finish() then kills the child and leaves the wait fields
// unfilled.
std::string ChildOutcome::how_it_ended() const {
    if (drain_error != 0) {
        return failed("output not read", drain_error) + "; killed";
    }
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

    foundation::Pipe output;
    if (const int error = foundation::open_pipe(output); error != 0) {
        return failed("pipe2", error);
    }
    foundation::Pipe input;
    if (launch.input) {
        if (const int error = foundation::open_pipe(input); error != 0) {
            return failed("pipe2", error);
        }
        // A child that is slow to read must not block this process in a write while its output
        // waits to be drained, or each could wait for the other. The flag affects only this end;
        // the child's read end still blocks.
        if (::fcntl(input.write_end.get(), F_SETFL, O_NONBLOCK) != 0) {
            return failed("fcntl", errno);
        }
    }
    const ChildStreams streams{.input = input.read_end.get(), .output = output.write_end.get()};
    auto started = launch.file_size_limit
                       ? fork_with_limit(streams, *launch.file_size_limit, launch.program,
                                         argv.data(), envp.data())
                       : spawn(streams, launch.program, argv.data(), envp.data());
    if (auto* error = std::get_if<std::string>(&started)) {
        return *error;
    }
    // Only this process's ends move into the object. The child's ends stay in the local pipes and
    // are closed on return, without which the output would never reach its end.
    return RunningChild(std::get<pid_t>(started), std::move(output.read_end),
                        std::move(input.write_end), launch.input.value_or(""));
}

RunningChild::RunningChild(pid_t pid, foundation::UniqueFd output, foundation::UniqueFd input,
                           std::string pending_input)
    : child_(pid),
      output_(std::move(output)),
      input_(std::move(input)),
      pending_input_(std::move(pending_input)) {
    // With nothing to send, the write end is closed at once, so a child that reads its input meets
    // end of file instead of waiting.
    if (pending_input_.empty()) {
        input_.reset();
    }
}

void RunningChild::send(int signal) const {
    // A moved-from child has no pid: kill(-1) would signal every process this one may signal.
    if (child_.pid() > 0) {
        ::kill(child_.pid(), signal);
    }
}

// Without a limit there is no deadline, and one drain normally runs to the end of the output. With
// a limit of 200 ms, a drain stopped at 200 ms kills the child, and a second one collects what is
// left in the pipe.
ChildOutcome RunningChild::finish(std::optional<std::chrono::milliseconds> limit) {
    ChildOutcome outcome;
    outcome.pid = child_.pid();
    foundation::DrainBounds bounds;
    if (limit) {
        bounds.deadline = foundation::ExitWatch::Clock::now() + *limit;
    }
    foundation::CaptureSink sink(outcome.output, nullptr);
    const std::array<int, 1> fds{output_.get()};
    for (;;) {
        const foundation::DrainOutcome drained =
            foundation::drain_pipes(fds, sink, bounds, {.fd = &input_, .pending = &pending_input_});
        if (drained.error != 0) {
            // A loop that cannot poll or read would wait for nothing: the child goes now, as
            // its owner would end it on release.
            outcome.drain_error = drained.error;
            child_.kill_and_reap();
            break;
        }
        if (drained.end != foundation::DrainEnd::deadline) {
            break;
        }
        // Past the limit: the output ends once the child is gone.
        ::kill(child_.pid(), SIGKILL);
        outcome.killed_after_limit = true;
        // An expired deadline left in place would stop the next drain as well, before the
        // remaining output was read.
        bounds.deadline.reset();
    }
    // Closed before the wait, so a child still reading its input sees end of file rather than
    // keeping wait() blocked.
    input_.reset();
    output_.reset();
    // After a drain error the child has already been reaped, and there is nothing left to wait
    // for.
    if (outcome.drain_error == 0) {
        const foundation::WaitOutcome waited = child_.wait();
        outcome.wait_status = waited.status;
        outcome.wait_error = waited.error;
        outcome.peak_rss_kib = waited.peak_rss_kib;
    }
    return outcome;
}

// Waits without a time limit. The text alternative means only that the child could not be started;
// a failing exit code is still a ChildOutcome.
std::variant<ChildOutcome, std::string> run_child(const ChildLaunch& launch) {
    auto started = RunningChild::start(launch);
    if (auto* error = std::get_if<std::string>(&started)) {
        return *error;
    }
    return std::get<RunningChild>(started).finish();
}

}  // namespace terrakiln_preflight
