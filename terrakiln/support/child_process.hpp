#pragma once

// Running a program as a child of a test: to completion with its output captured, or in the
// background with its output in a file, to be killed at a moment of the test's choosing.

#include <sys/resource.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace terrakiln {

struct ChildLimits {
    // RLIMIT_FSIZE for the child, with SIGXFSZ ignored so that an oversized write fails with
    // EFBIG instead of killing it: a full disk, seen from the child.
    std::optional<rlim_t> file_size;
};

struct ChildOutcome {
    int exit_code = -1;  // -1 unless the child exited normally
    int signal = 0;      // the signal that ended it, if one did
    std::string out;
    std::string err;
};

// Runs `command` (a path, then its arguments; no PATH search) with standard input from
// /dev/null, and waits for it with both output streams captured.
ChildOutcome run_child(const std::vector<std::string>& command, const ChildLimits& limits = {});

// `command` running in the background, standard input from /dev/null and both output streams
// into `log`. Killed and reaped if the owner goes away first.
class ChildProcess {
  public:
    ChildProcess(const std::vector<std::string>& command, const std::filesystem::path& log);
    // Takes over a child already started.
    explicit ChildProcess(pid_t pid);
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&&) = delete;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    // Until reaped, the pid stays ours, so a child that has just exited only ignores this. An
    // owner without a child (moved from, or waited for) kills nothing.
    void kill_now() const;
    // The raw wait status. Throws std::system_error (ECHILD) when the owner holds no child.
    int wait();

  private:
    pid_t pid_ = -1;
};

}  // namespace terrakiln
