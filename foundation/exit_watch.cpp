/*
 * Waits for a child's exit by polling a pidfd beside a cancellation descriptor or, when no pidfd
 * could be opened, by asking waitid between short polls. The constructor settles which, and the
 * const methods read that choice from the descriptor's validity. Each turn of the wait works out
 * its timeout afresh from the absolute deadline, so interrupted or short polls do not lengthen it.
 */
#include "foundation/exit_watch.hpp"

#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>

namespace foundation {

UniqueFd open_pidfd(pid_t pid) noexcept {
#ifdef SYS_pidfd_open
    // Close-on-exec by default.
    return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
#else
    static_cast<void>(pid);
    errno = ENOSYS;
    return UniqueFd();
#endif
}

ExitWatch::ExitWatch(pid_t pid) noexcept : pid_(pid), fd_(open_pidfd(pid)) {}

bool ExitWatch::exited() const noexcept {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) < 0) {
        if (errno != EINTR) {
            // No such child any more: it is certainly not running.
            return true;
        }
    }
    // With WNOHANG and nothing to report, the pid field stays 0.
    return info.si_pid == pid_;
}

ExitWatch::WaitOutcome ExitWatch::wait(int cancel_fd,
                                       std::optional<Clock::time_point> deadline) const noexcept {
    for (;;) {
        if (fd_.get() < 0 && exited()) {
            return {Wait::exited, 0};
        }
        // poll() skips a negative descriptor and leaves its revents 0, so a missing pidfd or
        // cancel_fd needs no case of its own.
        std::array<pollfd, 2> polled{pollfd{.fd = fd_.get(), .events = POLLIN, .revents = 0},
                                     pollfd{.fd = cancel_fd, .events = POLLIN, .revents = 0}};
        if (::poll(polled.data(), polled.size(), poll_timeout(deadline)) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return {Wait::exited, errno};
        }
        if (polled[1].revents != 0) {
            return {Wait::cancelled, 0};
        }
        if (polled[0].revents != 0) {
            return {Wait::exited, 0};
        }
        // A poll that returned nothing may only have used up one tick, so the clock decides, not
        // the timeout.
        if (deadline && Clock::now() >= *deadline) {
            return {Wait::deadline, 0};
        }
    }
}

int ExitWatch::poll_timeout(std::optional<Clock::time_point> until) const noexcept {
    const int timeout = foundation::poll_timeout(until);
    if (fd_.valid()) {
        return timeout;
    }
    const auto tick = static_cast<int>(poll_interval.count());
    // -1 means no limit and would win the min: no deadline gives 20, 300 ms left gives 20, 5 ms
    // gives 5.
    return timeout < 0 ? tick : std::min(timeout, tick);
}

int poll_timeout(std::optional<Clock::time_point> until) noexcept {
    if (!until) {
        return -1;
    }
    // Rounding down would turn the last 0.4 ms into 0 and make the caller's loop spin until the
    // deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - Clock::now());
    // A deadline already past gives 0, since a negative timeout would block for good.
    return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, INT_MAX));
}

}  // namespace foundation
