#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>

#include "foundation/clock.hpp"
#include "foundation/unique_fd.hpp"

namespace foundation {

// A pidfd for `pid`, close-on-exec (so no other child inherits it); invalid, with errno set,
// where the kernel offers none (ENOSYS where the system knows no pidfd_open).
UniqueFd open_pidfd(pid_t pid) noexcept;

// Learns that a child has exited without reaping it: the pid stays the caller's (a zombie at
// worst) until its owner waits for it, so it can never name another process meanwhile.
class ExitWatch {
  public:
    // Where the kernel offers no pidfd, exited() is asked on a short timer instead. The one
    // timer of the project's waits for an exit.
    static constexpr std::chrono::milliseconds poll_interval{20};

    explicit ExitWatch(pid_t pid) noexcept;

    // Readable once the child has exited; -1 when there is no such descriptor.
    int fd() const noexcept { return fd_.get(); }

    // True once the child has exited (without reaping it).
    bool exited() const noexcept;

    // poll()'s timeout for a poll that watches fd() until `until` (if any): without a pidfd at
    // most poll_interval, after which exited() is to be asked.
    int poll_timeout(std::optional<Clock::time_point> until) const noexcept;

    enum class Wait { exited, cancelled, deadline };
    struct WaitOutcome {
        Wait how = Wait::exited;
        int error = 0;  // errno of a failed poll; `how` is then meaningless
    };

    // Waits until the child has exited, `cancel_fd` turns readable (-1: never) or `deadline`
    // (if any) has passed, whichever comes first.
    WaitOutcome wait(int cancel_fd, std::optional<Clock::time_point> deadline) const noexcept;

  private:
    pid_t pid_;
    UniqueFd fd_;
};

// Milliseconds from now until `until`, rounded up, for poll(); -1 (no timeout) without one.
int poll_timeout(std::optional<Clock::time_point> until) noexcept;

}  // namespace foundation
