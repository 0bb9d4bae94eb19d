#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace faults {

// One start of a suite executable.
struct SuiteLaunch {
    std::filesystem::path program;
    std::vector<std::string> args;
    // Set on top of this process's environment; a variable named in `unset` is left out.
    std::vector<std::pair<std::string, std::string>> env;
    std::vector<std::string> unset;
    // When set, the suite starts with this RLIMIT_FSIZE (bytes) and SIGXFSZ ignored, so a file
    // write past the limit fails with EFBIG instead of killing the writer. Both pass on through
    // exec to whatever the suite starts.
    std::optional<rlim_t> file_size_limit;
};

struct SuiteOutcome {
    pid_t pid = -1;
    int wait_status = 0;
    std::string output;  // standard output and standard error, interleaved
    bool killed_after_limit = false;

    bool exited_with(int code) const;
    // "exit N" or "signal N", for messages.
    std::string how_it_ended() const;
};

// A suite started in the background, with its standard streams on one pipe and nothing else
// open, for tests that act on it while it runs. Throws std::runtime_error when it cannot be
// started. Released before it has finished, it kills the suite and reaps it.
class RunningSuite {
  public:
    explicit RunningSuite(const SuiteLaunch& launch);
    RunningSuite(const RunningSuite&) = delete;
    RunningSuite& operator=(const RunningSuite&) = delete;
    ~RunningSuite();

    pid_t pid() const { return pid_; }
    void send(int signal) const;

    // Reads the output to its end and reaps the suite. When `limit` passes first, the suite is
    // killed with SIGKILL and the outcome says so.
    SuiteOutcome finish(std::optional<std::chrono::milliseconds> limit = std::nullopt);

  private:
    pid_t pid_ = -1;
    int output_fd_ = -1;
    std::string output_;
};

// Starts the suite as RunningSuite does, reads until end of file and reaps it.
SuiteOutcome run_suite(const SuiteLaunch& launch);

// A short view of a long report for failure messages: its start and its end.
std::string excerpt(const std::string& report);

}  // namespace faults
