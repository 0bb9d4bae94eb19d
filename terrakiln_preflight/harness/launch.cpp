#include "terrakiln_preflight/harness/launch.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/child_process.hpp"
#include "foundation/clock.hpp"
#include "foundation/drain.hpp"
#include "foundation/errno_text.hpp"
#include "foundation/exit_watch.hpp"
#include "foundation/pipe.hpp"
#include "foundation/process_tree.hpp"
#include "foundation/spawn.hpp"
#include "foundation/unique_fd.hpp"
#include "foundation/utf8_lossy.hpp"
#include "terrakiln_preflight/harness/quote_output.hpp"
#include "terrakiln_preflight/harness/run_deadline.hpp"
#include "terrakiln_preflight/harness/sandbox.hpp"
#include "testrun/cancel.hpp"
#include "testrun/fail.hpp"

extern char** environ;  // NOLINT(readability-redundant-declaration): POSIX declares it nowhere

namespace terrakiln_preflight {

namespace {

// The tool could not be started or waited for: one message for both, naming the tool's path.
[[noreturn]] void fail_spawn(const std::filesystem::path& program, int error) {
    testrun::fail("spawn terrakiln: " + foundation::decode_utf8_lossy(program.native()) + ": " +
                  foundation::errno_text(error));
}

void check_spawn(const std::filesystem::path& program, int error) {
    if (error != 0) {
        fail_spawn(program, error);
    }
}

foundation::Pipe make_pipe(const std::filesystem::path& program) {
    foundation::Pipe pipe;
    check_spawn(program, foundation::open_pipe(pipe));
    return pipe;
}

// The child gets its streams through dup2, which clears their close-on-exec flag, and nothing
// else: every other descriptor is closed in it, whatever this process inherited without
// close-on-exec (a build tool's jobserver pipe, a CI agent's pipe). It starts with an empty
// signal mask; the suite ignores SIGPIPE, and an ignored signal stays ignored across exec, so
// the tool gets the ordinary behaviour back. Other ignored signals (as under nohup) stay
// ignored, as a shell would hand them on. Under a launcher, the launcher is started (looked up
// on PATH when named without a slash) and handed the tool's path and arguments; a launcher that
// cannot be started is named as such.
foundation::ChildProcess spawn(const std::filesystem::path& program,
                               std::span<const std::string> args,
                               std::span<const std::string> launcher, int stdin_fd, int stdout_fd,
                               int stderr_fd, const Sandbox* sandbox) {
    static constexpr std::array defaulted{SIGPIPE};
    foundation::StartRules rules{
        .streams = {stdin_fd, stdout_fd, stderr_fd},
        .close_from_3 = true,
        .default_signals = defaulted,
        .mask = sigset_t{},
        .search_path = !launcher.empty(),
        .confinement = sandbox != nullptr ? &sandbox->confinement() : nullptr};
    sigemptyset(&*rules.mask);

    // execve takes non-const strings but never writes to them.
    std::vector<char*> argv;
    argv.reserve(launcher.size() + args.size() + 2);
    for (const std::string& part : launcher) {
        argv.push_back(const_cast<char*>(part.c_str()));
    }
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);

    pid_t pid = -1;
    const foundation::StartError started =
        foundation::start_process(pid, argv.front(), argv.data(),
                                  sandbox != nullptr ? sandbox->environment() : environ, rules);
    const int error = started.error;
    if (started.step == foundation::StartStep::exec && !launcher.empty()) {
        std::string message = "spawn launcher ";
        message.append(foundation::decode_utf8_lossy(launcher.front()))
            .append(": ")
            .append(foundation::errno_text(error));
        testrun::fail(message);
    }
    switch (started.step) {
        case foundation::StartStep::none:
        case foundation::StartStep::file_actions:
        case foundation::StartStep::attributes:
        case foundation::StartStep::exec:
        case foundation::StartStep::report_pipe:
        case foundation::StartStep::fork:
            check_spawn(program, error);
            break;
        case foundation::StartStep::namespaces:
        case foundation::StartStep::read_only_world:
        case foundation::StartStep::confinement:
        case foundation::StartStep::unreal_domain:
        case foundation::StartStep::capabilities:
        case foundation::StartStep::filter:
            fail_confinement(started.step, error);
    }
    return foundation::ChildProcess(pid);
}

// Ends a run that is being cut short: the tool, and under a launcher the launcher, with every
// process either started, so that nothing of the run goes on writing or burning time until the
// suite ends. Then reaps the child.
void end_run(foundation::ChildProcess& child) {
    foundation::end_process_tree(child.pid());
    child.kill_and_reap();
}

std::string tool_name(const std::filesystem::path& program) {
    return "terrakiln (" + foundation::decode_utf8_lossy(program.native()) + ")";
}

[[noreturn]] void fail_past_limit(const std::filesystem::path& program, std::chrono::seconds limit,
                                  const std::string& out_bytes, const std::string& err_bytes) {
    testrun::fail(tool_name(program) + " did not finish within the run limit of " +
                  std::to_string(limit.count()) + " seconds and was killed; " +
                  quote_streams(out_bytes, err_bytes));
}

[[noreturn]] void fail_held_output(const std::filesystem::path& program, int status,
                                   std::chrono::seconds grace, const std::string& out_bytes,
                                   const std::string& err_bytes) {
    testrun::fail(tool_name(program) + " exited (wait status " + std::to_string(status) +
                  "), but a process it started still holds its output open " +
                  std::to_string(grace.count()) + " seconds later; " +
                  quote_streams(out_bytes, err_bytes));
}

[[noreturn]] void fail_past_output_limit(const std::filesystem::path& program, std::size_t limit,
                                         std::size_t stream, const std::string& out_bytes,
                                         const std::string& err_bytes) {
    testrun::fail(tool_name(program) + " wrote more than the output limit of " +
                  std::to_string(limit) + " bytes to " + (stream == 0 ? "stdout" : "stderr") +
                  " and was killed; " + quote_streams(out_bytes, err_bytes));
}

// How a run ended.
enum class RunEnd {
    exited,       // the tool exited, and its pipes reached end of file
    held_output,  // the tool exited, and a process it started still holds its pipes
    cancelled,
    past_limit,
    past_output_limit,
    read_failed,
    wait_failed,
};

struct Ended {
    RunEnd how = RunEnd::exited;
    int error = 0;  // errno, with read_failed and wait_failed
};

// Drains the tool's pipes into `sink` and then, since a tool that closed its pipes may still be
// running, waits for its exit, both within the same cancellation and deadline.
Ended drain_and_await_exit(std::span<const int> fds, foundation::CaptureSink& sink,
                           const foundation::ExitWatch& exit_watch,
                           std::chrono::seconds holder_grace,
                           std::optional<foundation::Clock::time_point> deadline) {
    const int cancel_fd = testrun::cancellation_fd();
    const foundation::DrainOutcome drained = foundation::drain_pipes(fds, sink,
                                                                     {.cancel_fd = cancel_fd,
                                                                      .writer = &exit_watch,
                                                                      .holder_grace = holder_grace,
                                                                      .deadline = deadline});
    if (drained.error != 0) {
        return {RunEnd::read_failed, drained.error};
    }
    switch (drained.end) {
        case foundation::DrainEnd::both_ended:
            break;
        case foundation::DrainEnd::cancelled:
            return {RunEnd::cancelled};
        case foundation::DrainEnd::deadline:
            return {RunEnd::past_limit};
        case foundation::DrainEnd::sink_full:
            return {RunEnd::past_output_limit};
        case foundation::DrainEnd::held_after_exit:
            return {RunEnd::held_output};
    }
    const foundation::ExitWatch::WaitOutcome exit = exit_watch.wait(cancel_fd, deadline);
    if (exit.error != 0) {
        return {RunEnd::wait_failed, exit.error};
    }
    switch (exit.how) {
        case foundation::ExitWatch::Wait::exited:
            break;
        case foundation::ExitWatch::Wait::cancelled:
            return {RunEnd::cancelled};
        case foundation::ExitWatch::Wait::deadline:
            return {RunEnd::past_limit};
    }
    return {RunEnd::exited};
}

}  // namespace

CapturedRun run_tool(const std::filesystem::path& program, std::span<const std::string> args,
                     const RunBounds& bounds, std::span<const std::string> launcher) {
    testrun::stop_if_cancelled();
    foundation::UniqueFd null_input(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!null_input.valid()) {
        fail_spawn(program, errno);
    }
    foundation::Pipe out = make_pipe(program);
    foundation::Pipe err = make_pipe(program);
    // Built before the start, which only applies it.
    std::optional<Sandbox> sandbox;
    if (!bounds.sandbox_workspace.empty()) {
        sandbox.emplace(bounds.sandbox_workspace);
    }
    foundation::ChildProcess child =
        spawn(program, args, launcher, null_input.get(), out.write_end.get(), err.write_end.get(),
              sandbox ? &*sandbox : nullptr);
    const std::optional<foundation::Clock::time_point> deadline =
        run_deadline(foundation::Clock::now(), bounds.limit);
    // Only the child (and whatever it hands them to) may hold the write ends now, so end of file
    // means it is done writing; it holds its domain already.
    sandbox.reset();
    null_input.reset();
    out.write_end.reset();
    err.write_end.reset();

    const foundation::ExitWatch exit_watch(child.pid());
    std::string out_bytes;
    std::string err_bytes;
    foundation::CaptureSink sink(out_bytes, &err_bytes, bounds.output_limit);
    const std::array<int, 2> fds{out.read_end.get(), err.read_end.get()};
    const Ended ended = drain_and_await_exit(fds, sink, exit_watch, bounds.holder_grace, deadline);
    switch (ended.how) {
        case RunEnd::exited:
        case RunEnd::held_output:
            break;
        case RunEnd::cancelled:
            // A cancelled suite ends within moments: the rest of the tree is adopted and ended
            // with the other leftovers before it exits, and counted in their report.
            child.kill_and_reap();
            // Thrown without a call site: an interrupted test is located at the test itself,
            // not at this line.
            throw testrun::TestFailure(testrun::interrupted_message());
        case RunEnd::past_limit:
            end_run(child);
            fail_past_limit(program, bounds.limit, out_bytes, err_bytes);
        case RunEnd::past_output_limit:
            end_run(child);
            fail_past_output_limit(program, bounds.output_limit, sink.overflowed().value_or(0),
                                   out_bytes, err_bytes);
        case RunEnd::read_failed:
            end_run(child);
            testrun::fail("read terrakiln output: " + foundation::errno_text(ended.error));
        case RunEnd::wait_failed:
            end_run(child);
            fail_spawn(program, ended.error);
    }
    // The tool has exited.
    const foundation::ChildExit waited = child.wait();
    if (waited.error != 0) {
        fail_spawn(program, waited.error);
    }
    if (ended.how == RunEnd::held_output) {
        fail_held_output(program, waited.status, bounds.holder_grace, out_bytes, err_bytes);
    }
    // A tool ended by the same signal that cancelled the run (Ctrl-C reaches the whole process
    // group) is no verdict on the tool.
    testrun::stop_if_cancelled();
    return CapturedRun{.status = waited.status,
                       .stdout = foundation::decode_utf8_lossy(std::move(out_bytes)),
                       .stderr = foundation::decode_utf8_lossy(std::move(err_bytes))};
}

}  // namespace terrakiln_preflight
