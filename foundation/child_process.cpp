#include "foundation/child_process.hpp"

#include <sys/resource.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>

namespace foundation {

namespace {

// wait4 that rides over signal interruptions.
ChildExit wait_for(pid_t pid) noexcept {
    ChildExit outcome;
    rusage usage{};
    while (::wait4(pid, &outcome.status, 0, &usage) < 0) {
        if (errno != EINTR) {
            outcome.error = errno;
            return outcome;
        }
    }
    outcome.peak_rss_kib = usage.ru_maxrss;
    return outcome;
}

}  // namespace

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        kill_and_reap();
        pid_ = std::exchange(other.pid_, -1);
    }
    return *this;
}

ChildExit ChildProcess::wait() noexcept {
    // An empty owner (moved from, or waited for already) must not reach wait4(-1), which would
    // reap whichever child of this process ends first: another test's tool, or an orphan the
    // suite adopted.
    if (pid_ <= 0) {
        return {.status = 0, .error = ECHILD, .peak_rss_kib = 0};
    }
    return wait_for(std::exchange(pid_, -1));
}

void ChildProcess::kill_and_reap() noexcept {
    if (pid_ <= 0) {
        return;
    }
    // The pid cannot have been reused yet: it stays ours until it is reaped here.
    ::kill(pid_, SIGKILL);
    wait_for(std::exchange(pid_, -1));
}

}  // namespace foundation
