#pragma once

#include <cstddef>

namespace terrakiln_preflight {

// A bake tool may start helpers that outlive it: one that keeps its output pipes, one that
// closed them and lingers, one that left the session with setsid. The tool is started with no
// process group of its own, so the suite cannot reach them through it; instead the suite adopts
// them as they are orphaned and ends them before it exits.

// Makes this process the reaper of every orphan among its descendants, so that whatever a tool
// leaves behind becomes the suite's child when the tool exits. False where the kernel refuses.
bool adopt_orphans() noexcept;

// Kills with SIGKILL and reaps every child process still there, and those they leave in turn,
// until none is left. Call once the tests are over: every tool has been reaped by its test by
// then, so any child is a leftover. Returns how many were still running (not counting children
// that had exited already and are only reaped).
std::size_t end_leftover_processes() noexcept;

}  // namespace terrakiln_preflight
