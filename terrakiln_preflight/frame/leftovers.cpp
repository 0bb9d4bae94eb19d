#include "terrakiln_preflight/frame/leftovers.hpp"

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <span>
#include <string>
#include <vector>

#include "foundation/clock.hpp"
#include "foundation/proc_stat.hpp"
#include "foundation/process_tree.hpp"
#include "terrakiln_preflight/frame/command_line_text.hpp"

namespace terrakiln_preflight {

namespace {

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

bool contains(const std::vector<pid_t>& pids, pid_t pid) {
    return std::ranges::find(pids, pid) != pids.end();
}

void add_new(std::vector<pid_t>& to, const std::vector<pid_t>& pids) {
    for (const pid_t pid : pids) {
        if (!contains(to, pid)) {
            to.push_back(pid);
        }
    }
}

}  // namespace

bool adopt_orphans() noexcept {
    return ::prctl(PR_SET_CHILD_SUBREAPER, 1UL, 0UL, 0UL, 0UL) == 0;
}

LeftoverOutcome end_leftover_processes(foundation::SendSignal send,
                                       std::chrono::milliseconds bound) noexcept {
    LeftoverOutcome outcome;
    try {
        const auto until = foundation::Clock::now() + bound;
        const pid_t self = ::getpid();
        std::vector<pid_t> killed;   // took SIGKILL
        std::vector<pid_t> refused;  // refused it
        std::vector<pid_t> running;  // children of this process not ended yet
        // Each round reaps what has exited, then ends the trees of the children still running;
        // what they started is then orphaned and adopted, and reaped by a later round. Never a
        // blocking wait: a child that SIGKILL does not end at once (or at all) only costs
        // rounds until the bound, and a round reaps every exited child before it scans, however
        // many orphans a tool left.
        for (;;) {
            running.clear();
            if (!reap_exited(100'000)) {
                break;  // ECHILD: no child at all, the usual case, and it costs no /proc scan
            }
            bool waiting = false;  // on a child that may still go
            std::vector<pid_t> to_end;
            for (const foundation::ProcStat& child : foundation::children_of(std::span(&self, 1))) {
                if (child.state == 'Z' || child.state == 'X') {
                    waiting = true;  // reaped by the next round
                    continue;
                }
                running.push_back(child.pid);
                if (!contains(refused, child.pid)) {
                    to_end.push_back(child.pid);
                }
            }
            if ((!waiting && to_end.empty()) || foundation::Clock::now() >= until) {
                break;
            }
            const foundation::TreeEnd ended = foundation::end_process_trees(to_end, until, send);
            add_new(killed, ended.killed);
            add_new(refused, ended.refused);
        }
        // What is still running now is left running; every other process killed has ended.
        for (const pid_t pid : running) {
            outcome.left_running.push_back({pid, command_line_of(pid)});
        }
        outcome.killed = static_cast<std::size_t>(std::ranges::count_if(
            killed, [&running](pid_t pid) { return !contains(running, pid); }));
    } catch (...) {
        // Out of memory: what is known so far is all there is to say.
    }
    return outcome;
}

}  // namespace terrakiln_preflight
