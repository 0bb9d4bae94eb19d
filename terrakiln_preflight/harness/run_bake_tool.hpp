#pragma once

#include <filesystem>

#include "terrakiln_preflight/harness/captured_run.hpp"

namespace terrakiln_preflight {

// Runs the bake tool (bake_tool_path()) once for landblock 0xA9B4:
//   <tool> --dat-dir <dat_dir> --landblocks 0xA9B4 --out <out_dir>
// with both paths passed as their raw bytes, and returns once it has exited. Launch, capture and
// failures are those of run_tool (harness/launch.hpp), the run bounded by bake_tool_run_limit()
// and bake_tool_output_limit() and started under bake_tool_launcher(). When bake_tool_sandboxed(),
// the tool runs in the sandbox (sandbox.hpp) with the directory holding `out_dir`, the test's
// workspace, as the one place it may write.
CapturedRun run_bake_tool(const std::filesystem::path& dat_dir,
                          const std::filesystem::path& out_dir);

}  // namespace terrakiln_preflight
