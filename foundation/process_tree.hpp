#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <span>
#include <vector>

#include "foundation/clock.hpp"
#include "foundation/exit_watch.hpp"
#include "foundation/proc_stat.hpp"

namespace foundation {

// How long ending processes waits for the killed ones to be gone, in all: one that may not be
// signalled (it made itself root through a setuid program) or one that SIGKILL cannot end yet
// (stuck in uninterruptible sleep on a dead network mount) cannot hold its ender longer.
inline constexpr std::chrono::milliseconds process_tree_grace{2000};

// The processes whose parent is one of `parents`, found by their parent links in /proc (an
// orphan adopted by this process is listed under none of its threads' children, but its parent
// pid is this process's), exited ones included.
std::vector<ProcStat> children_of(std::span<const pid_t> parents);

// How a signal is sent, in kill(2)'s shape: a test's stand-in. Null: through each process's
// pidfd where there is one, so that it can never reach a process given the same pid later.
using SendSignal = int (*)(pid_t, int);

struct TreeEnd {
    std::vector<pid_t> killed;   // took SIGKILL (or were gone already)
    std::vector<pid_t> refused;  // refused it (EPERM): left running, not waited for
};

// Kills with SIGKILL each of `roots`, children of this process not yet reaped, and every process
// descended from them that has not exited: what a launcher that does not exec the tool (a
// wrapper script, strace -f, time) started, and what the tool started in turn. They are found
// by their parent links in /proc; each is stopped with SIGSTOP as it is found, so none can fork
// away while the rest are looked for, and all are killed once none is left to find. Then waits,
// until `until` at the latest, until each killed one has ended. The roots are left unreaped for
// their owner; the others are reaped by their parents, or, orphaned, by the reaper of orphans
// (the suite itself once it has made itself one). A process that left the tree before the walk
// (an orphan already adopted elsewhere) is not found.
TreeEnd end_process_trees(std::span<const pid_t> roots, Clock::time_point until,
                          SendSignal send = nullptr) noexcept;

// end_process_trees for the one tree below `root`, waiting for at most `process_tree_grace`.
// Returns how many processes took SIGKILL, `root` included.
std::size_t end_process_tree(pid_t root) noexcept;

}  // namespace foundation
