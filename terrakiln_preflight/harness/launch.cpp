#include "terrakiln_preflight/harness/launch.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "terrakiln_preflight/frame/errno_text.hpp"
#include "terrakiln_preflight/harness/child_process.hpp"
#include "terrakiln_preflight/harness/drain.hpp"
#include "terrakiln_preflight/harness/exit_watch.hpp"
#include "terrakiln_preflight/harness/utf8_lossy.hpp"
#include "terrakiln_preflight/support/unique_fd.hpp"
#include "testrun/cancel.hpp"
#include "testrun/fail.hpp"

namespace terrakiln_preflight {

namespace {

[[noreturn]] void fail_start(int error) {
    testrun::fail("spawn terrakiln: " + errno_text(error));
}

struct Pipe {
    UniqueFd read_end;
    UniqueFd write_end;
};

// Both ends close-on-exec, so a tool started at the same moment by another thread inherits
// neither; the child gets its write end only through the dup2 below, which clears the flag.
Pipe make_pipe() {
    int fds[2] = {-1, -1};
    if (::pipe2(fds, O_CLOEXEC) < 0) {
        fail_start(errno);
    }
    return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

class FileActions {
  public:
    FileActions() {
        if (const int error = ::posix_spawn_file_actions_init(&actions_); error != 0) {
            fail_start(error);
        }
    }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    ~FileActions() { ::posix_spawn_file_actions_destroy(&actions_); }

    void dup2(int from, int to) {
        if (const int error = ::posix_spawn_file_actions_adddup2(&actions_, from, to); error != 0) {
            fail_start(error);
        }
    }
    const posix_spawn_file_actions_t* get() const { return &actions_; }

  private:
    posix_spawn_file_actions_t actions_{};
};

class SpawnAttributes {
  public:
    SpawnAttributes() {
        if (const int error = ::posix_spawnattr_init(&attributes_); error != 0) {
            fail_start(error);
        }
    }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    ~SpawnAttributes() { ::posix_spawnattr_destroy(&attributes_); }

    // The suite ignores SIGPIPE, and an ignored signal stays ignored across exec; the tool must
    // get the ordinary behaviour back.
    void default_sigpipe() {
        sigset_t defaulted;
        sigemptyset(&defaulted);
        sigaddset(&defaulted, SIGPIPE);
        int error = ::posix_spawnattr_setsigdefault(&attributes_, &defaulted);
        if (error == 0) {
            error = ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF);
        }
        if (error != 0) {
            fail_start(error);
        }
    }
    const posix_spawnattr_t* get() const { return &attributes_; }

  private:
    posix_spawnattr_t attributes_{};
};

// glibc's posix_spawn waits until the child has exec'd or failed to, and returns the exec
// error itself (ENOENT, EACCES, ...), so a missing or non-executable tool is reported here
// rather than as a mysterious exit status 127.
ChildProcess spawn(const std::filesystem::path& program, std::span<const std::string> args,
                   int stdin_fd, int stdout_fd, int stderr_fd) {
    FileActions actions;
    actions.dup2(stdin_fd, STDIN_FILENO);
    actions.dup2(stdout_fd, STDOUT_FILENO);
    actions.dup2(stderr_fd, STDERR_FILENO);
    SpawnAttributes attributes;
    attributes.default_sigpipe();

    // execve takes non-const strings but never writes to them.
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);

    pid_t pid = -1;
    if (const int error = ::posix_spawn(&pid, program.c_str(), actions.get(), attributes.get(),
                                        argv.data(), environ);
        error != 0) {
        fail_start(error);
    }
    return ChildProcess(pid);
}

// Decodes the two streams, side by side when both are large enough for a second thread to pay.
std::pair<std::string, std::string> decode_both(std::string out_bytes, std::string err_bytes) {
    constexpr std::size_t worth_a_thread = std::size_t{8} << 20U;
    if (out_bytes.size() >= worth_a_thread && err_bytes.size() >= worth_a_thread) {
        std::future<std::string> err_text;
        try {
            // By reference, so that a thread that cannot be started leaves the bytes in place.
            err_text = std::async(std::launch::async,
                                  [&err_bytes] { return decode_utf8_lossy(std::move(err_bytes)); });
        } catch (const std::system_error&) {
            return {decode_utf8_lossy(std::move(out_bytes)),
                    decode_utf8_lossy(std::move(err_bytes))};
        }
        std::string out_text = decode_utf8_lossy(std::move(out_bytes));
        return {std::move(out_text), err_text.get()};
    }
    return {decode_utf8_lossy(std::move(out_bytes)), decode_utf8_lossy(std::move(err_bytes))};
}

std::string output_so_far(std::string out_bytes, std::string err_bytes) {
    auto [out_text, err_text] = decode_both(std::move(out_bytes), std::move(err_bytes));
    return "stdout=" + out_text + " stderr=" + err_text;
}

[[noreturn]] void fail_past_limit(const std::filesystem::path& program, std::chrono::seconds limit,
                                  std::string out_bytes, std::string err_bytes) {
    testrun::fail("terrakiln (" + decode_utf8_lossy(program.native()) +
                  ") did not finish within the run limit of " + std::to_string(limit.count()) +
                  " seconds and was killed; " +
                  output_so_far(std::move(out_bytes), std::move(err_bytes)));
}

[[noreturn]] void fail_held_output(const std::filesystem::path& program, int status,
                                   std::chrono::milliseconds grace, std::string out_bytes,
                                   std::string err_bytes) {
    const std::string grace_text = grace.count() % 1000 == 0
                                       ? std::to_string(grace.count() / 1000) + " seconds"
                                       : std::to_string(grace.count()) + " ms";
    testrun::fail("terrakiln (" + decode_utf8_lossy(program.native()) + ") exited (wait status " +
                  std::to_string(status) +
                  "), but a process it started still holds its output open " + grace_text +
                  " later; " + output_so_far(std::move(out_bytes), std::move(err_bytes)));
}

}  // namespace

CapturedRun run_tool(const std::filesystem::path& program, std::span<const std::string> args,
                     const RunBounds& bounds) {
    testrun::stop_if_cancelled();
    UniqueFd null_input(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!null_input.valid()) {
        fail_start(errno);
    }
    Pipe out = make_pipe();
    Pipe err = make_pipe();
    ChildProcess child =
        spawn(program, args, null_input.get(), out.write_end.get(), err.write_end.get());
    std::optional<ExitWatch::Clock::time_point> deadline;
    if (bounds.limit.count() > 0) {
        deadline = ExitWatch::Clock::now() + bounds.limit;
    }
    // Only the child (and whatever it hands them to) may hold the write ends now, so end of file
    // means it is done writing.
    null_input.reset();
    out.write_end.reset();
    err.write_end.reset();

    const ExitWatch exit_watch(child.pid());
    const int cancel_fd = testrun::cancellation_fd();
    std::string out_bytes;
    std::string err_bytes;
    const DrainOutcome drained =
        drain_pipes(out.read_end.get(), err.read_end.get(), out_bytes, err_bytes,
                    {.cancel_fd = cancel_fd,
                     .writer = &exit_watch,
                     .holder_grace = bounds.holder_grace,
                     .deadline = deadline});
    if (drained.error != 0) {
        // `child` kills and reaps the tool as the failure unwinds.
        testrun::fail("read terrakiln output: " + errno_text(drained.error));
    }
    switch (drained.end) {
        case DrainEnd::both_ended:
            break;
        case DrainEnd::cancelled:
            testrun::fail(testrun::interrupted_message());
        case DrainEnd::deadline:
            child.kill_and_reap();
            fail_past_limit(program, bounds.limit, std::move(out_bytes), std::move(err_bytes));
        case DrainEnd::held_after_exit: {
            const WaitOutcome waited = child.wait();
            if (waited.error != 0) {
                fail_start(waited.error);
            }
            fail_held_output(program, waited.status, bounds.holder_grace, std::move(out_bytes),
                             std::move(err_bytes));
        }
    }
    out.read_end.reset();
    err.read_end.reset();

    // A tool that closed its pipes may still be running: the wait is bounded too.
    const ExitWatch::WaitOutcome exit = exit_watch.wait(cancel_fd, deadline);
    if (exit.error != 0) {
        fail_start(exit.error);
    }
    if (exit.how == ExitWatch::Wait::cancelled) {
        testrun::fail(testrun::interrupted_message());
    }
    if (exit.how == ExitWatch::Wait::deadline) {
        child.kill_and_reap();
        fail_past_limit(program, bounds.limit, std::move(out_bytes), std::move(err_bytes));
    }
    const WaitOutcome waited = child.wait();
    if (waited.error != 0) {
        fail_start(waited.error);
    }
    // A tool ended by the same signal that cancelled the run (Ctrl-C reaches the whole process
    // group) is no verdict on the tool.
    testrun::stop_if_cancelled();
    auto [out_text, err_text] = decode_both(std::move(out_bytes), std::move(err_bytes));
    return CapturedRun{
        .status = waited.status, .stdout = std::move(out_text), .stderr = std::move(err_text)};
}

}  // namespace terrakiln_preflight
