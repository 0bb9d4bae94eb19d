/*
 * Turns a dat directory and an output directory into the bake tool's command line and hands it to
 * run_tool, with the limits, the sandbox choice and the launcher read from the tool settings.
 */
#include "terrakiln_preflight/harness/run_bake_tool.hpp"

#include <array>
#include <string>
#include <vector>

#include "terrakiln_preflight/harness/launch.hpp"
#include "terrakiln_preflight/harness/tool_contract.hpp"
#include "terrakiln_preflight/harness/tool_settings.hpp"

namespace terrakiln_preflight {

CapturedRun run_bake_tool(const std::filesystem::path& dat_dir,
                          const std::filesystem::path& out_dir) {
    const std::array<std::string, 6> args{
        std::string(contract::dat_dir_option),    dat_dir.native(),
        std::string(contract::landblocks_option), std::string(contract::landblock_arg),
        std::string(contract::out_option),        out_dir.native(),
    };
    // Static, so bake_tool_launcher() is asked on the first call only and its answer serves every
    // later run in this process.
    static const std::vector<std::string> launcher = bake_tool_launcher();
    return run_tool(std::filesystem::path(bake_tool_path()), args,
                    {.limit = bake_tool_run_limit(),
                     .output_limit = bake_tool_output_limit(),
                     .sandbox_workspace =
                         bake_tool_sandboxed() ? out_dir.parent_path() : std::filesystem::path()},
                    launcher);
}

}  // namespace terrakiln_preflight
