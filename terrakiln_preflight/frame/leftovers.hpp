#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "foundation/process_tree.hpp"

namespace terrakiln_preflight {

// A bake tool may start helpers that outlive it: one that keeps its output pipes, one that
// closed them and lingers, one that left the session with setsid. The tool is started with no
// process group of its own, so the suite cannot reach them through it; instead the suite adopts
// them as they are orphaned and ends them before it exits.

// Makes this process the reaper of every orphan among its descendants, so that whatever a tool
// leaves behind becomes the suite's child when the tool exits. False where the kernel refuses.
bool adopt_orphans() noexcept;

// A leftover still running when the reaper gave up on it, and its command line as
// command_line_of() shows it.
struct UnendedProcess {
    pid_t pid = 0;
    std::string command_line;
};

struct LeftoverOutcome {
    std::size_t killed = 0;  // killed and reaped: were running, are gone
    std::vector<UnendedProcess> left_running;
};

// Kills with SIGKILL (foundation::end_process_trees, with `send` its stand-in for a test) and
// reaps every child process still there, and everything descended from them, waiting for at
// most `bound` in all; then gives up on the children still running and leaves them. Returns
// early once no child is left, or once every child left refused the signal. Call once the tests
// are over: every tool has been reaped by its test by then, so any child is a leftover.
// Processes that had exited already are reaped and not counted.
LeftoverOutcome end_leftover_processes(
    foundation::SendSignal send = nullptr,
    std::chrono::milliseconds bound = foundation::process_tree_grace) noexcept;

}  // namespace terrakiln_preflight
