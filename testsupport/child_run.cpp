#include "testsupport/child_run.hpp"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <utility>

#include "foundation/clock.hpp"
#include "foundation/drain.hpp"
#include "foundation/errno_text.hpp"
#include "foundation/exit_watch.hpp"
#include "foundation/pipe.hpp"
#include "foundation/spawn.hpp"
#include "testsupport/argv.hpp"

extern char** environ;  // NOLINT(readability-redundant-declaration): POSIX declares it nowhere

namespace testsupport {

namespace {

constexpr std::array kTerminalSignals{SIGINT, SIGTERM, SIGHUP};

std::string failed(const char* step, int error) {
    return std::string(step) + ": " + foundation::errno_text(error);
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

// The child's standard streams: where its input comes from and where its output goes.
struct ChildStreams {
    int input = -1;  // -1: /dev/null
    int output = -1;
    int errors = -1;
};

[[noreturn]] void report_and_exit(int error_fd, int error) {
    [[maybe_unused]] const ssize_t ignored = ::write(error_fd, &error, sizeof error);
    ::_exit(127);
}

// Runs in the forked child of a possibly multi-threaded process: async-signal-safe calls only.
// Any failure is reported through `error_fd` (close-on-exec, so silence means the exec happened).
// Of `rules`, only what a forked start alone can give the child is read here.
[[noreturn]] void become_child(const ChildStreams& streams, int error_fd, const ChildLaunch& rules,
                               const char* program, char** argv, char** envp) {
    const int input = streams.input >= 0 ? streams.input : ::open("/dev/null", O_RDONLY);
    if (input < 0 || ::dup2(input, STDIN_FILENO) < 0 || ::dup2(streams.output, STDOUT_FILENO) < 0 ||
        ::dup2(streams.errors, STDERR_FILENO) < 0) {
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
    for (const int signal : rules.ignored_signals) {
        if (::sigaction(signal, &ignore, nullptr) != 0) {
            report_and_exit(error_fd, errno);
        }
    }
    if (rules.file_size_limit) {
        const rlimit limit{*rules.file_size_limit, *rules.file_size_limit};
        if (::sigaction(SIGXFSZ, rules.file_size_signal_ignored ? &ignore : &default_action,
                        nullptr) != 0 ||
            ::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            report_and_exit(error_fd, errno);
        }
    }
    if (rules.descriptor_limit) {
        const rlimit limit{*rules.descriptor_limit, *rules.descriptor_limit};
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
            report_and_exit(error_fd, errno);
        }
    }
    if (rules.run_as && (::setgroups(0, nullptr) != 0 || ::setgid(rules.run_as->gid) != 0 ||
                         ::setuid(rules.run_as->uid) != 0)) {
        report_and_exit(error_fd, errno);
    }
    ::execve(program, argv, envp);
    report_and_exit(error_fd, errno);
}

// posix_spawn cannot set a resource limit, ignore a signal or change the user in the child, so
// such a run forks; glibc's posix_spawn reports a failed exec, and so does this.
std::variant<pid_t, std::string> fork_child(const ChildStreams& streams, const ChildLaunch& rules,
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
        become_child(streams, error_pipe.write_end.get(), rules, program.c_str(), argv, envp);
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
    foundation::StartRules rules{.streams = {streams.input, streams.output, streams.errors},
                                 .close_from_3 = true,
                                 .default_signals = kTerminalSignals,
                                 .mask = sigset_t{},
                                 .search_path = false};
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
        // This runner confines nothing.
        case foundation::StartStep::namespaces:
        case foundation::StartStep::read_only_world:
        case foundation::StartStep::confinement:
        case foundation::StartStep::unreal_domain:
        case foundation::StartStep::capabilities:
        case foundation::StartStep::filter:
            break;
    }
    return failed(("start " + program.native()).c_str(), started.error);
}

// Writes `pending` to `fd` until all is written, the reader has gone or `stop` hangs up. The
// thread blocks SIGPIPE: a write to a reader that has gone then leaves the signal pending on
// this thread alone, and it is dropped when the thread ends, so the process lives on and the
// input just ends.
void feed(foundation::UniqueFd fd, foundation::UniqueFd stop, const std::string& pending) {
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    std::string_view left = pending;
    while (!left.empty()) {
        std::array<pollfd, 2> polled{pollfd{.fd = fd.get(), .events = POLLOUT, .revents = 0},
                                     pollfd{.fd = stop.get(), .events = POLLIN, .revents = 0}};
        if (::poll(polled.data(), polled.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (polled[1].revents != 0) {
            return;
        }
        const ssize_t written = ::write(fd.get(), left.data(), left.size());
        if (written > 0) {
            left.remove_prefix(static_cast<std::size_t>(written));
        } else if (written < 0 && errno != EAGAIN && errno != EINTR) {
            return;
        }
    }
}

}  // namespace

bool ChildOutcome::exited_with(int code) const {
    return exit_code() == code && code >= 0;
}

int ChildOutcome::exit_code() const {
    return drain_error == 0 && wait_error == 0 && WIFEXITED(wait_status) ? WEXITSTATUS(wait_status)
                                                                         : -1;
}

int ChildOutcome::end_signal() const {
    return drain_error == 0 && wait_error == 0 && WIFSIGNALED(wait_status) ? WTERMSIG(wait_status)
                                                                           : 0;
}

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
    std::vector<std::string> arg_strings{launch.argv0.value_or(launch.program.native())};
    arg_strings.insert(arg_strings.end(), launch.args.begin(), launch.args.end());
    std::vector<char*> argv = argv_of(arg_strings);
    std::vector<std::string> env_strings = environment_of(launch);
    std::vector<char*> envp = argv_of(env_strings);

    foundation::Pipe output;
    foundation::Pipe errors;
    foundation::UniqueFd file;
    ChildStreams streams;
    if (launch.output == ChildOutput::file) {
        file.reset(
            ::open(launch.output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (!file.valid()) {
            return failed(("open " + launch.output_file.native()).c_str(), errno);
        }
        streams.output = streams.errors = file.get();
    } else {
        if (launch.stdout_fd < 0) {
            if (const int error = foundation::open_pipe(output); error != 0) {
                return failed("pipe2", error);
            }
        }
        streams.output = launch.stdout_fd >= 0 ? launch.stdout_fd : output.write_end.get();
        streams.errors = streams.output;
        if (launch.output == ChildOutput::separate) {
            if (const int error = foundation::open_pipe(errors); error != 0) {
                return failed("pipe2", error);
            }
            streams.errors = errors.write_end.get();
        }
    }
    foundation::Pipe input;
    if (launch.input) {
        if (const int error = foundation::open_pipe(input); error != 0) {
            return failed("pipe2", error);
        }
        if (::fcntl(input.write_end.get(), F_SETFL, O_NONBLOCK) != 0) {
            return failed("fcntl", errno);
        }
        streams.input = input.read_end.get();
    }
    const bool forked = launch.file_size_limit || !launch.ignored_signals.empty() ||
                        launch.descriptor_limit || launch.run_as;
    auto started = forked ? fork_child(streams, launch, launch.program, argv.data(), envp.data())
                          : spawn(streams, launch.program, argv.data(), envp.data());
    if (auto* error = std::get_if<std::string>(&started)) {
        return *error;
    }
    return RunningChild(std::get<pid_t>(started), std::move(output.read_end),
                        std::move(errors.read_end), std::move(input.write_end),
                        launch.input.value_or(""));
}

RunningChild::RunningChild(pid_t pid, foundation::UniqueFd output, foundation::UniqueFd errors,
                           foundation::UniqueFd input, std::string pending_input)
    : child_(pid), output_(std::move(output)), errors_(std::move(errors)) {
    if (!input.valid() || pending_input.empty()) {
        return;
    }
    foundation::Pipe stop;
    // Without its stop pipe the feed cannot be ended early: the child just gets no input.
    if (foundation::open_pipe(stop) == 0) {
        stop_feed_ = std::move(stop.write_end);
        feeder_ =
            std::thread(feed, std::move(input), std::move(stop.read_end), std::move(pending_input));
    }
}

RunningChild::~RunningChild() {
    stop_feeding();
}

void RunningChild::stop_feeding() noexcept {
    stop_feed_.reset();
    if (feeder_.joinable()) {
        feeder_.join();
    }
}

void RunningChild::send(int signal) const {
    // A moved-from child has no pid: kill(-1) would signal every process this one may signal.
    if (child_.pid() > 0) {
        ::kill(child_.pid(), signal);
    }
}

namespace {

// Takes the output until `text` is in it.
class UntilText final : public foundation::DrainSink {
  public:
    UntilText(std::string& output, std::string_view text) : output_(output), text_(text) {}

    bool take(std::size_t /*index*/, std::string_view bytes) override {
        // Only the last bytes before this piece can start a match that ends in it.
        const std::size_t from = output_.size() - std::min(output_.size(), text_.size());
        output_.append(bytes);
        found_ = output_.find(text_, from) != std::string::npos;
        return !found_;
    }

    bool found() const { return found_; }

  private:
    std::string& output_;
    std::string_view text_;
    bool found_ = false;
};

}  // namespace

bool RunningChild::wait_for_output(std::string_view text, std::chrono::milliseconds limit) {
    if (read_.output.find(text) != std::string::npos) {
        return true;
    }
    if (!output_.valid()) {
        return false;
    }
    UntilText sink(read_.output, text);
    const std::array<int, 1> fds{output_.get()};
    const foundation::DrainOutcome drained =
        foundation::drain_pipes(fds, sink, {.deadline = foundation::Clock::now() + limit});
    return drained.error == 0 && sink.found();
}

ChildOutcome RunningChild::finish(std::optional<std::chrono::milliseconds> limit) {
    ChildOutcome outcome = std::exchange(read_, {});
    outcome.pid = child_.pid();
    foundation::DrainBounds bounds;
    if (limit) {
        bounds.deadline = foundation::Clock::now() + *limit;
    }
    // The pipes there are, standard output first.
    std::array<int, 2> fds{-1, -1};
    std::array<std::string*, 2> texts{nullptr, nullptr};
    std::size_t streams = 0;
    if (output_.valid()) {
        fds.at(streams) = output_.get();
        texts.at(streams++) = &outcome.output;
    }
    if (errors_.valid()) {
        fds.at(streams) = errors_.get();
        texts.at(streams++) = &outcome.errors;
    }
    if (streams == 0 && child_.pid() > 0) {
        // Nothing to read: the limit bounds the wait for the exit instead.
        const foundation::ExitWatch watch(child_.pid());
        const foundation::ExitWatch::WaitOutcome waited = watch.wait(-1, bounds.deadline);
        if (waited.error == 0 && waited.how == foundation::ExitWatch::Wait::deadline) {
            ::kill(child_.pid(), SIGKILL);
            outcome.killed_after_limit = true;
        }
    }
    foundation::CaptureSink sink(streams > 0 ? *texts[0] : outcome.output, texts[1]);
    while (streams > 0) {
        const foundation::DrainOutcome drained =
            foundation::drain_pipes(std::span<const int>(fds.data(), streams), sink, bounds);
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
        bounds.deadline.reset();
    }
    stop_feeding();
    output_.reset();
    errors_.reset();
    if (outcome.drain_error == 0) {
        const foundation::ChildExit waited = child_.wait();
        outcome.wait_status = waited.status;
        outcome.wait_error = waited.error;
        outcome.peak_rss_kib = waited.peak_rss_kib;
    }
    return outcome;
}

std::variant<ChildOutcome, std::string> run_child(const ChildLaunch& launch) {
    auto started = RunningChild::start(launch);
    if (auto* error = std::get_if<std::string>(&started)) {
        return *error;
    }
    return std::get<RunningChild>(started).finish();
}

ChildOutcome run_child_or_throw(const ChildLaunch& launch) {
    auto ran = run_child(launch);
    if (auto* error = std::get_if<std::string>(&ran)) {
        throw std::runtime_error(*error);
    }
    return std::move(std::get<ChildOutcome>(ran));
}

}  // namespace testsupport
