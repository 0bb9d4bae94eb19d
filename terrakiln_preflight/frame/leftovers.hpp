#pragma once

#include <sys/types.h>

#include <csignal>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace terrakiln_preflight {

// A bake tool may start helpers that outlive it: one that keeps its output pipes, one that
// closed them and lingers, one that left the session with setsid. The tool is started with no
// process group of its own, so the suite cannot reach them through it; instead the suite adopts
// them as they are orphaned and ends them before it exits.

// Makes this process the reaper of every orphan among its descendants, so that whatever a tool
// leaves behind becomes the suite's child when the tool exits. False where the kernel refuses.
bool adopt_orphans() noexcept;

// How long the suite spends ending leftovers in all, so that one it may not signal (it made
// itself root through a setuid program) or one that SIGKILL cannot end yet (stuck in
// uninterruptible sleep on a dead network mount) cannot keep the suite from exiting.
inline constexpr std::chrono::milliseconds leftover_bound{2000};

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

// How the reaper sends SIGKILL: ::kill, or a stand-in for a test.
using SendSignal = int (*)(pid_t, int);

// Kills with SIGKILL and reaps every child process still there, and those they leave in turn,
// without ever blocking: it polls for up to `bound`, then gives up on the children still running
// and leaves them. Returns early once no child is left, or once every child left refused the
// signal. Call once the tests are over: every tool has been reaped by its test by then, so any
// child is a leftover. Children that had exited already are reaped and not counted.
LeftoverOutcome end_leftover_processes(SendSignal send = ::kill,
                                       std::chrono::milliseconds bound = leftover_bound) noexcept;

}  // namespace terrakiln_preflight
