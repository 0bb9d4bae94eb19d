/*
 * Starts a program with chosen streams, environment, signals and limits, feeds its input, collects
 * its output and reaps it. RunningChild::start turns a ChildLaunch into argument and environment
 * arrays, pipes and start rules, and passes the parent's pipe ends to a RunningChild. A separate
 * thread writes the input, while finish() drains the output first and reaps afterwards, since a
 * child blocked on a full pipe would not exit. wait_for_output may come before finish() and shares
 * its buffer, read_. run_child and run_child_or_throw do both steps in one call.
 */
#include "testsupport/child_run.hpp"

#include <fcntl.h>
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

// Used twice in spawn: for resetting dispositions and for clearing the mask. Both are needed,
// because a blocked signal stays pending even at its default disposition.
constexpr std::array kTerminalSignals{SIGINT, SIGTERM, SIGHUP};

std::string failed(const char* step, int error) {
    return std::string(step) + ": " + foundation::errno_text(error);
}

bool is_replaced(const std::string& entry, const ChildLaunch& launch) {
    // An entry without '=' counts as a name in full: find gives npos and substr then runs to the
    // end.
    const std::string name = entry.substr(0, entry.find('='));
    return std::ranges::find(launch.unset, name) != launch.unset.end() ||
           std::ranges::any_of(launch.env, [&](const auto& pair) { return pair.first == name; });
}

std::vector<std::string> environment_of(const ChildLaunch& launch) {
    std::vector<std::string> entries;
    // Inherited entries that launch.env sets are dropped, not left beside the new ones: with X=old
    // inherited and X=new set, only X=new reaches the child. A name in both unset and env ends up
    // set, because the additions below do not look at unset.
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
    // The descriptors here are borrowed: their owner must keep them open until spawn returns.
    // Output and errors hold the same number when the two streams are merged.
    int output = -1;
    int errors = -1;
};

// The terminal signals start at their default and unblocked; the rest of the mask is this
// thread's. posix_spawn cannot set a resource limit, ignore a signal or change the user, so
// such a run is a forked start.
std::variant<pid_t, std::string> spawn(const ChildStreams& streams, const ChildLaunch& launch,
                                       char** argv, char** envp) {
    const std::filesystem::path& program = launch.program;
    std::vector<int> defaulted(kTerminalSignals.begin(), kTerminalSignals.end());
    std::vector<int> ignored = launch.ignored_signals;
    std::vector<foundation::ResourceLimit> limits;
    // SIGXFSZ joins exactly one of the two lists, so how the child treats it does not depend on
    // how this process does.
    if (launch.file_size_limit) {
        limits.push_back({.resource = RLIMIT_FSIZE, .limit = *launch.file_size_limit});
        (launch.file_size_signal_ignored ? ignored : defaulted).push_back(SIGXFSZ);
    }
    if (launch.descriptor_limit) {
        limits.push_back({.resource = RLIMIT_NOFILE, .limit = *launch.descriptor_limit});
    }
    foundation::StartRules rules{.streams = {streams.input, streams.output, streams.errors},
                                 .close_from_3 = true,
                                 .default_signals = defaulted,
                                 .mask = sigset_t{},
                                 .search_path = false,
                                 .ignored_signals = ignored,
                                 .limits = limits};
    if (launch.run_as) {
        rules.run_as = foundation::UserIds{.uid = launch.run_as->uid, .gid = launch.run_as->gid};
    }
    // With a null new set this changes nothing and only copies the calling thread's mask into the
    // rules. The terminal signals are then removed from that copy, leaving the caller's own mask
    // as it was.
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
        case foundation::StartStep::report_pipe:
            return failed("pipe2", started.error);
        case foundation::StartStep::fork:
            return failed("fork", started.error);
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
    // A failed exec ends up here with the path in its message, as in "start /nonexistent/program:
    // No such file or directory".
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
        // The stop pipe carries no data. Closing its write end raises POLLHUP, which poll reports
        // whatever `events` asks for, so it wakes this wait, which has no timeout.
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
        // The descriptor is non-blocking, so a large input leaves in pieces as the child reads,
        // and the thread sleeps only in poll, where the stop pipe can reach it. EAGAIN and EINTR
        // go round again; another error, such as EPIPE, ends the feed. Returning closes `fd`,
        // which is the child's end of file.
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
    // The sign check keeps exited_with(-1) from matching the -1 that exit_code gives for a child
    // that did not exit normally.
    return exit_code() == code && code >= 0;
}

int ChildOutcome::exit_code() const {
    // Both errors must be zero before the status counts: wait_status starts at 0, which would
    // otherwise read as a normal exit with code 0.
    return drain_error == 0 && wait_error == 0 && WIFEXITED(wait_status) ? WEXITSTATUS(wait_status)
                                                                         : -1;
}

int ChildOutcome::end_signal() const {
    return drain_error == 0 && wait_error == 0 && WIFSIGNALED(wait_status) ? WTERMSIG(wait_status)
                                                                           : 0;
}

std::string ChildOutcome::how_it_ended() const {
    // The errors come before the status for the same reason as in exit_code, and drain_error comes
    // first because finish() does not fill in the wait fields after it.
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
    // The pointers lead into arg_strings, and those of envp into env_strings. Both vectors must
    // stay alive and unchanged until spawn returns, so the arguments are complete before this
    // call.
    std::vector<char*> argv = argv_of(arg_strings);
    std::vector<std::string> env_strings = environment_of(launch);
    std::vector<char*> envp = argv_of(env_strings);

    // These locals own each descriptor opened below, so an early error return closes whatever was
    // opened by then.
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
        // Sharing one open file means sharing one offset, so the two streams interleave in the
        // file instead of overwriting each other.
        streams.output = streams.errors = file.get();
    } else {
        // With a caller's descriptor no output pipe is made and its read end stays invalid, which
        // is how finish() knows to skip it.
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
        // O_NONBLOCK belongs to the open file description, and a pipe's two ends have one each.
        // The child's read end therefore still blocks as programs expect.
        if (::fcntl(input.write_end.get(), F_SETFL, O_NONBLOCK) != 0) {
            return failed("fcntl", errno);
        }
        streams.input = input.read_end.get();
    }
    auto started = spawn(streams, launch, argv.data(), envp.data());
    if (auto* error = std::get_if<std::string>(&started)) {
        return *error;
    }
    // The child's ends stay behind in the local pipes and close on return. If this process kept
    // them, the output would never reach end of file and a write to a child that closed its input
    // would never fail with EPIPE.
    return RunningChild(std::get<pid_t>(started), std::move(output.read_end),
                        std::move(errors.read_end), std::move(input.write_end),
                        launch.input.value_or(""));
}

RunningChild::RunningChild(pid_t pid, foundation::UniqueFd output, foundation::UniqueFd errors,
                           foundation::UniqueFd input, std::string pending_input)
    : child_(pid), output_(std::move(output)), errors_(std::move(errors)) {
    // An empty input needs no thread: `input` closes when the constructor ends, so the child reads
    // end of file at once.
    if (!input.valid() || pending_input.empty()) {
        return;
    }
    foundation::Pipe stop;
    // Without its stop pipe the feed cannot be ended early: the child just gets no input.
    if (foundation::open_pipe(stop) == 0) {
        stop_feed_ = std::move(stop.write_end);
        // std::thread stores its own copies of its arguments, so the text that feed takes by
        // reference lives as long as the thread function runs.
        feeder_ =
            std::thread(feed, std::move(input), std::move(stop.read_end), std::move(pending_input));
    }
}

RunningChild::~RunningChild() {
    // The thread must be joined before the members are destroyed, since destroying a joinable
    // std::thread calls std::terminate.
    stop_feeding();
}

void RunningChild::stop_feeding() noexcept {
    // Closing comes before joining: the feeder may be asleep in poll with a full pipe, and only
    // this wakes it if the child reads nothing more. A repeated call does nothing, as the thread
    // is no longer joinable.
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
    // Keeps a reference and a view, so the buffer and the text must both outlive the sink.
    UntilText(std::string& output, std::string_view text) : output_(output), text_(text) {}

    bool take(std::size_t /*index*/, std::string_view bytes) override {
        // Only the last bytes before this piece can start a match that ends in it.
        const std::size_t from = output_.size() - std::min(output_.size(), text_.size());
        // `from` is set before the append. With 10 bytes held and a 4-byte text it is 6, so a text
        // split across two pieces is found without searching the earlier bytes again.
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
    // An earlier call may have read past its own text, so what is already held is searched before
    // any waiting.
    if (read_.output.find(text) != std::string::npos) {
        return true;
    }
    if (!output_.valid()) {
        return false;
    }
    // The sink appends straight to read_.output, so bytes read before a timeout are kept for the
    // next call and for finish().
    UntilText sink(read_.output, text);
    const std::array<int, 1> fds{output_.get()};
    const foundation::DrainOutcome drained =
        foundation::drain_pipes(fds, sink, {.deadline = foundation::Clock::now() + limit});
    return drained.error == 0 && sink.found();
}

ChildOutcome RunningChild::finish(std::optional<std::chrono::milliseconds> limit) {
    // Takes what wait_for_output has read and leaves read_ empty, so the outcome has the whole
    // output and output() gives nothing afterwards.
    ChildOutcome outcome = std::exchange(read_, {});
    outcome.pid = child_.pid();
    foundation::DrainBounds bounds;
    if (limit) {
        bounds.deadline = foundation::Clock::now() + *limit;
    }
    // The pipes there are, standard output first.
    std::array<int, 2> fds{-1, -1};
    std::array<std::string*, 2> texts{nullptr, nullptr};
    // Counts the slots in use, filled without gaps. When standard output goes to the caller's
    // descriptor and errors are separate, slot 0 holds the error pipe and texts[0] points to
    // outcome.errors.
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
    // The texts go in the same order as fds, so each pipe's bytes reach their own string. With no
    // pipes, outcome.output merely gives the reference something to bind to.
    foundation::CaptureSink sink(streams > 0 ? *texts[0] : outcome.output, texts[1]);
    // A limit can take two passes. For a child that prints "started" and sleeps, finish(200ms)
    // collects the text, meets the deadline and kills the child; the second pass, without a
    // deadline, reads on to end of file.
    while (streams > 0) {
        const foundation::DrainOutcome drained =
            foundation::drain_pipes(std::span<const int>(fds.data(), streams), sink, bounds);
        if (drained.error != 0) {
            // A loop that cannot poll or read would wait for nothing: the child goes now, as
            // its owner would end it on release.
            outcome.drain_error = drained.error;
            // The child is reaped here, so the wait at the end is skipped and wait_status keeps
            // its initial 0.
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
    // The feed stops before the wait. A child that has closed its output but still reads its input
    // then gets end of file and can exit; input not yet written is dropped.
    stop_feeding();
    // With both pipes closed, a second finish() has nothing to drain and goes on to the wait,
    // which reports the error for a child already reaped.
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
    // No limit is passed, so this waits for as long as the child runs.
    return std::get<RunningChild>(started).finish();
}

ChildOutcome run_child_or_throw(const ChildLaunch& launch) {
    auto ran = run_child(launch);
    if (auto* error = std::get_if<std::string>(&ran)) {
        throw std::runtime_error(*error);
    }
    // std::get on a named variant gives an lvalue, so without the move the captured output would
    // be copied.
    return std::move(std::get<ChildOutcome>(ran));
}

}  // namespace testsupport
