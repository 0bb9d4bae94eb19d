#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "foundation/child_process.hpp"
#include "foundation/unique_fd.hpp"

namespace testsupport {

// Where the child's standard output and standard error go.
enum class ChildOutput {
    merged,    // one pipe, read into ChildOutcome::output as the two interleave
    separate,  // two pipes: standard output into `output`, standard error into `errors`
    file,      // both into ChildLaunch::output_file, created or truncated; nothing is read
};

struct RunAs {
    uid_t uid = 0;
    gid_t gid = 0;
};

// One start of a program by a test or a measuring program.
struct ChildLaunch {
    std::filesystem::path program;    // run as named: no shell, no PATH look-up
    std::vector<std::string> args{};  // after argv[0]
    // Argument 0; `program` when absent.
    std::optional<std::string> argv0{};
    // Set on top of this process's environment; a variable named in `unset` is left out.
    std::vector<std::pair<std::string, std::string>> env{};
    std::vector<std::string> unset{};
    // Written to the child's standard input, which then ends; /dev/null when absent.
    std::optional<std::string> input{};
    ChildOutput output = ChildOutput::merged;
    std::filesystem::path output_file{};  // for ChildOutput::file
    // A descriptor of the caller (which keeps it) the child writes its standard output to
    // instead of a pipe; -1: as `output` says. Only with ChildOutput::separate.
    int stdout_fd = -1;
    // When set, the child starts with this RLIMIT_FSIZE (bytes) and SIGXFSZ ignored, so a file
    // write past the limit fails with EFBIG instead of killing the writer. Both pass on through
    // exec to whatever the child starts.
    std::optional<rlim_t> file_size_limit{};
    // With file_size_limit: false starts the child with SIGXFSZ at its default instead, as a
    // shell's `ulimit -f` does, so that a write past the limit kills a writer that does not
    // ignore the signal itself.
    bool file_size_signal_ignored = true;
    // Signals the child starts with ignored, as under nohup.
    std::vector<int> ignored_signals{};
    // When set, the child starts with this RLIMIT_NOFILE (soft and hard): the most descriptors
    // it and whatever it starts may hold.
    std::optional<rlim_t> descriptor_limit{};
    // When set, the child starts as this user, with this group and no supplementary groups
    // (which takes a root caller): a root test's way to run a child whose file modes hold.
    std::optional<RunAs> run_as{};
};

struct ChildOutcome {
    pid_t pid = -1;
    int wait_status = 0;
    int wait_error = 0;   // errno when the child could not be reaped (someone else did)
    int drain_error = 0;  // errno when its output could not be read; it was killed then
    std::string output;   // as ChildLaunch::output says
    std::string errors;   // standard error, with ChildOutput::separate
    bool killed_after_limit = false;
    long peak_rss_kib = 0;  // the child's peak resident memory

    bool exited_with(int code) const;
    // The exit code, or -1 when the child did not exit normally.
    int exit_code() const;
    // The signal that ended the child, or 0.
    int end_signal() const;
    // "exit N" or "signal N", for messages.
    std::string how_it_ended() const;
};

// The one way the project's tests and measuring programs run a child. Nothing of this process
// is open in it but its three standard streams (descriptors 3 and up are closed), and SIGINT,
// SIGTERM and SIGHUP start at their defaults and unblocked, as from a terminal, whatever this
// process was handed. It is started with foundation::start_process, or, for a file-size limit
// or ignored signals (which posix_spawn cannot set), by fork and exec; either way a program
// that cannot be started is an error here, never an exit status 127. Released before it has
// finished, it kills the child with SIGKILL and reaps it.
class RunningChild {
  public:
    // The error text when the child could not be started, naming the step that failed.
    static std::variant<RunningChild, std::string> start(const ChildLaunch& launch);

    RunningChild(RunningChild&& other) noexcept = default;
    RunningChild& operator=(RunningChild&&) = delete;
    RunningChild(const RunningChild&) = delete;
    RunningChild& operator=(const RunningChild&) = delete;
    ~RunningChild();

    pid_t pid() const { return child_.pid(); }
    // Signals the child; an owner without one (moved from, or finished) signals nothing.
    void send(int signal) const;

    // Reads the output (standard output alone with ChildOutput::separate) while the child runs,
    // until `text` is in it; false when `limit` passes or the output ends first. What was read
    // is in output(), and finish() goes on from there.
    bool wait_for_output(std::string_view text, std::chrono::milliseconds limit);
    const std::string& output() const { return read_.output; }

    // Reads the output to its end (the input is fed meanwhile) and reaps the child. When
    // `limit` passes first, the child is killed with SIGKILL and the outcome says so. When the
    // output cannot be read (a failed poll or read), the child is killed and reaped and the
    // outcome gives the error. An owner without a child gives wait_error ECHILD and reaps no
    // other child.
    ChildOutcome finish(std::optional<std::chrono::milliseconds> limit = std::nullopt);

  private:
    RunningChild(pid_t pid, foundation::UniqueFd output, foundation::UniqueFd errors,
                 foundation::UniqueFd input, std::string pending_input);

    void stop_feeding() noexcept;

    foundation::ChildProcess child_;
    // What wait_for_output has read so far.
    ChildOutcome read_;
    foundation::UniqueFd output_;
    foundation::UniqueFd errors_;
    // Closed to end the feed early.
    foundation::UniqueFd stop_feed_;
    // Writes the input on a thread of its own, so the drain has no writing to do.
    std::thread feeder_;
};

// Starts the child as RunningChild does, feeds it, reads until end of file and reaps it.
std::variant<ChildOutcome, std::string> run_child(const ChildLaunch& launch);

// run_child for callers where a child that cannot be run ends the test or the program: throws
// std::runtime_error with run_child's reason.
ChildOutcome run_child_or_throw(const ChildLaunch& launch);

}  // namespace testsupport
