#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <span>
#include <string>

#include "terrakiln_preflight/harness/captured_run.hpp"

namespace terrakiln_preflight {

// How long the pipes may stay open once the tool itself has exited: long enough for a helper it
// started to finish writing, short enough that one that never lets go is found out quickly.
inline constexpr std::chrono::seconds holder_grace{3};

struct RunBounds {
    // The whole run, from the start to the exit; zero means no limit.
    std::chrono::seconds limit{0};
    std::chrono::seconds holder_grace = terrakiln_preflight::holder_grace;
    // Bytes each stream may carry; zero means no limit.
    std::size_t output_limit = 0;
    // Non-empty: the child runs in the sandbox (harness/sandbox.hpp), writing only beneath this
    // directory, its workspace.
    std::filesystem::path sandbox_workspace{};
};

// Runs `program` as the suite runs the bake tool (its argument vector, descriptors, signals,
// launcher and bounds as terrakiln_preflight/README.md gives them) and returns its wait status
// and its two streams, each decoded on its own as lossy UTF-8 on the calling thread. Every other
// end of a run stops the test with the message the README's table gives it, with the child
// killed and reaped first; where a limit ends the run, every process descended from it is
// killed too (foundation::end_process_tree). A cancelled run kills only the child, and leaves
// what it started to the leftover reaper; a process still holding the pipes after the child's
// exit is left alone.
CapturedRun run_tool(const std::filesystem::path& program, std::span<const std::string> args,
                     const RunBounds& bounds = {}, std::span<const std::string> launcher = {});

}  // namespace terrakiln_preflight
