#pragma once

#include <sys/types.h>

#include <utility>

namespace foundation {

// How a child ended, as its wait says: the raw wait status and the child's peak resident memory, or
// the errno of a failed wait.
struct ChildExit {
    int status = 0;
    int error = 0;
    long peak_rss_kib = 0;
};

// Sole owner of one started child process. If it is released before the child has been waited
// for (a test stopping half-way through a run), it kills and reaps the child, so no process and
// no zombie outlives the run.
class ChildProcess {
  public:
    ChildProcess() = default;
    explicit ChildProcess(pid_t pid) noexcept : pid_(pid) {}
    ChildProcess(ChildProcess&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() { kill_and_reap(); }

    pid_t pid() const noexcept { return pid_; }

    // Waits for the child to end (repeating on EINTR) and gives its raw wait status. After the
    // call the child is no longer owned, whether the wait succeeded or not. An owner that holds
    // no child waits for nothing and gives ECHILD.
    ChildExit wait() noexcept;

    // Kills the child with SIGKILL and reaps it, if it is still owned; then owns nothing.
    void kill_and_reap() noexcept;

  private:
    pid_t pid_ = -1;
};

}  // namespace foundation
