#include "terrakiln_preflight/frame/leftovers.hpp"

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "foundation/proc_stat.hpp"
#include "terrakiln_preflight/frame/command_line_text.hpp"

namespace terrakiln_preflight {

namespace {

struct Child {
    pid_t pid;
    bool exited;  // a zombie, waiting to be reaped
};

// This process's children, found by their parent pid: an adopted orphan is listed under no
// thread of ours in /proc/self/task/*/children, but its parent pid is ours.
std::vector<Child> children() {
    std::vector<Child> found;
    const pid_t self = ::getpid();
    for (const pid_t pid : foundation::list_pids()) {
        const std::optional<foundation::ProcStat> stat = foundation::read_proc_stat(pid);
        if (stat && stat->parent == self) {
            found.push_back({pid, stat->state == 'Z' || stat->state == 'X'});
        }
    }
    return found;
}

// Reaps children that have exited already, up to `most` of them; false when there is no child
// left at all (ECHILD).
bool reap_exited(int most) {
    for (int reaped = 0; reaped < most;) {
        const pid_t pid = ::waitpid(-1, nullptr, WNOHANG);
        if (pid > 0) {
            ++reaped;
        } else if (pid == 0) {
            return true;  // every child left is still running
        } else if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

// Sleeps a few milliseconds between rounds, never past `until`.
void pause_briefly(std::chrono::steady_clock::time_point until) {
    const auto left = until - std::chrono::steady_clock::now();
    const auto nap = std::min<std::chrono::nanoseconds>(left, std::chrono::milliseconds(5));
    if (nap <= std::chrono::nanoseconds::zero()) {
        return;
    }
    timespec wait{0, static_cast<long>(nap.count())};
    static_cast<void>(::nanosleep(&wait, nullptr));  // woken early by a signal: just poll sooner
}

bool contains(const std::vector<pid_t>& pids, pid_t pid) {
    return std::find(pids.begin(), pids.end(), pid) != pids.end();
}

}  // namespace

bool adopt_orphans() noexcept {
    return ::prctl(PR_SET_CHILD_SUBREAPER, 1UL, 0UL, 0UL, 0UL) == 0;
}

LeftoverOutcome end_leftover_processes(SendSignal send, std::chrono::milliseconds bound) noexcept {
    LeftoverOutcome outcome;
    try {
        const auto until = std::chrono::steady_clock::now() + bound;
        std::vector<pid_t> signalled;  // running children SIGKILL was sent to
        std::vector<pid_t> refused;    // running children that refused it
        std::vector<Child> found;
        // Each round reaps what has exited, then signals the children still running; a killed
        // child's own children are then orphaned and adopted, and found by a later round. Never
        // a blocking wait: a child that SIGKILL does not end at once (or at all) only costs
        // rounds until the bound, and a round reaps every exited child before it scans, however
        // many orphans a tool left.
        for (;;) {
            if (!reap_exited(100'000)) {
                found.clear();
                break;  // ECHILD: no child at all, the usual case, and it costs no /proc scan
            }
            found = children();
            bool waiting = false;  // on a child that may still go
            for (const Child& child : found) {
                if (child.exited) {
                    waiting = true;  // reaped by the next round
                } else if (contains(refused, child.pid)) {
                    continue;
                } else if (send(child.pid, SIGKILL) == 0 || errno == ESRCH) {
                    if (!contains(signalled, child.pid)) {
                        signalled.push_back(child.pid);
                    }
                    waiting = true;
                } else {
                    refused.push_back(child.pid);
                }
            }
            if (!waiting || std::chrono::steady_clock::now() >= until) {
                break;
            }
            pause_briefly(until);
        }
        // What is still running now is left running; every other child signalled has ended.
        for (const Child& child : found) {
            if (!child.exited) {
                outcome.left_running.push_back({child.pid, command_line_of(child.pid)});
            }
        }
        for (const pid_t pid : signalled) {
            const bool left =
                std::any_of(outcome.left_running.begin(), outcome.left_running.end(),
                            [pid](const UnendedProcess& process) { return process.pid == pid; });
            if (!left) {
                ++outcome.killed;
            }
        }
    } catch (...) {
        // Out of memory: what is known so far is all there is to say.
    }
    return outcome;
}

}  // namespace terrakiln_preflight
