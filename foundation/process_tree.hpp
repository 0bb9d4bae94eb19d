#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>

namespace foundation {

// How long end_process_tree waits for the killed processes to be gone.
inline constexpr std::chrono::milliseconds process_tree_grace{2000};

// Kills with SIGKILL `root`, a child of this process not yet reaped, and every process
// descended from it: what a launcher that does not exec the tool (a wrapper script, strace -f,
// time) started, and what the tool started in turn. They are found by their parent links in
// /proc; each is stopped with SIGSTOP as it is found, so none can fork away while the rest are
// looked for, and all are killed once none is left to find. Then waits, for at most
// `process_tree_grace`, until each has ended. `root` is left unreaped for its owner; the others
// are reaped by their parents, or, orphaned, by the reaper of orphans (the suite itself once it
// has made itself one). A process that left the tree before the walk (an orphan already
// adopted elsewhere) is not found. Returns how many processes it signalled, `root` included.
std::size_t end_process_tree(pid_t root) noexcept;

}  // namespace foundation
