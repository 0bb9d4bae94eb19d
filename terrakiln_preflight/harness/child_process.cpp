#include "terrakiln_preflight/harness/child_process.hpp"

#include <sys/wait.h>

#include <cerrno>
#include <csignal>

namespace terrakiln_preflight {

namespace {

// waitpid that rides over signal interruptions; returns 0 or the errno of the failure.
int wait_for(pid_t pid, int& status) noexcept {
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return errno;
        }
    }
    return 0;
}

}  // namespace

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        kill_and_reap();
        pid_ = std::exchange(other.pid_, -1);
    }
    return *this;
}

WaitOutcome ChildProcess::wait() noexcept {
    WaitOutcome outcome;
    outcome.error = wait_for(std::exchange(pid_, -1), outcome.status);
    return outcome;
}

void ChildProcess::kill_and_reap() noexcept {
    if (pid_ <= 0) {
        return;
    }
    // The pid cannot have been reused yet: it stays ours until it is reaped here.
    ::kill(pid_, SIGKILL);
    int ignored = 0;
    wait_for(std::exchange(pid_, -1), ignored);
}

}  // namespace terrakiln_preflight
