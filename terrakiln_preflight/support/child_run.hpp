#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "foundation/child_process.hpp"
#include "foundation/unique_fd.hpp"

namespace terrakiln_preflight {

// One start of a program by the suite's tests and measuring tools.
struct ChildLaunch {
    std::filesystem::path program;    // run as named: no shell, no PATH look-up
    std::vector<std::string> args{};  // after argv[0], which is `program`
    // Set on top of this process's environment; a variable named in `unset` is left out.
    std::vector<std::pair<std::string, std::string>> env{};
    std::vector<std::string> unset{};
    // Written to the child's standard input, which then ends; /dev/null when absent.
    std::optional<std::string> input{};
    // When set, the child starts with this RLIMIT_FSIZE (bytes) and SIGXFSZ ignored, so a file
    // write past the limit fails with EFBIG instead of killing the writer. Both pass on through
    // exec to whatever the child starts.
    std::optional<rlim_t> file_size_limit{};
};

struct ChildOutcome {
    pid_t pid = -1;
    int wait_status = 0;
    int wait_error = 0;   // errno when the child could not be reaped (someone else did)
    int drain_error = 0;  // errno when its output could not be read; it was killed then
    std::string output;   // standard output and standard error, interleaved as they arrived
    bool killed_after_limit = false;
    long peak_rss_kib = 0;  // the child's peak resident memory

    bool exited_with(int code) const;
    // The exit code, or -1 when the child did not exit normally.
    int exit_code() const;
    // "exit N" or "signal N", for messages.
    std::string how_it_ended() const;
};

// A child started in the background, with standard output and standard error on one pipe and
// nothing else of this process open (descriptors 3 and up are closed), for tests that act on it
// while it runs. SIGINT, SIGTERM and SIGHUP start at their defaults and unblocked, as from a
// terminal, whatever this process was handed. Released before it has finished, it kills the
// child with SIGKILL and reaps it.
class RunningChild {
  public:
    // The error text when the child could not be started, naming the step that failed.
    static std::variant<RunningChild, std::string> start(const ChildLaunch& launch);

    RunningChild(RunningChild&& other) noexcept = default;
    RunningChild& operator=(RunningChild&&) = delete;
    RunningChild(const RunningChild&) = delete;
    RunningChild& operator=(const RunningChild&) = delete;
    ~RunningChild() = default;

    pid_t pid() const { return child_.pid(); }
    // Signals the child; a moved-from RunningChild, which has none, signals nothing.
    void send(int signal) const;

    // Feeds the input, reads the output to its end and reaps the child. When `limit` passes
    // first, the child is killed with SIGKILL and the outcome says so. When the output cannot be
    // read (a failed poll or read), the child is killed and reaped and the outcome gives the
    // error.
    ChildOutcome finish(std::optional<std::chrono::milliseconds> limit = std::nullopt);

  private:
    RunningChild(pid_t pid, foundation::UniqueFd output, foundation::UniqueFd input,
                 std::string pending_input);

    foundation::ChildProcess child_;
    foundation::UniqueFd output_;
    foundation::UniqueFd input_;
    std::string pending_input_;
};

// Starts the child as RunningChild does, feeds it, reads until end of file and reaps it.
std::variant<ChildOutcome, std::string> run_child(const ChildLaunch& launch);

}  // namespace terrakiln_preflight
