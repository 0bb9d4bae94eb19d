#include "terrakiln_preflight/frame/entry.hpp"

#include <unistd.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/errno_text.hpp"
#include "foundation/utf8_lossy.hpp"
#include "foundation/write_all.hpp"
#include "terrakiln_preflight/frame/leftovers.hpp"
#include "terrakiln_preflight/frame/registry.hpp"
#include "terrakiln_preflight/frame/workspace.hpp"
#include "terrakiln_preflight/harness/sandbox.hpp"
#include "terrakiln_preflight/harness/tool_settings.hpp"
#include "testrun/main.hpp"

namespace terrakiln_preflight {

namespace {

// Best effort: with standard error gone there is nowhere left to say so.
void write_error(std::string_view text) {
    static_cast<void>(foundation::write_all(STDERR_FILENO, text));
}

// After the report, whatever way the run ends: no process a tool started outlives the suite,
// unless it cannot be ended; then it is named, and the suite still exits with its verdicts.
void end_leftover_processes_and_say_so() {
    const LeftoverOutcome outcome = end_leftover_processes();
    if (outcome.killed > 0) {
        std::string line = "terrakiln_preflight: killed ";
        line += std::to_string(outcome.killed);
        line += outcome.killed == 1 ? " process" : " processes";
        line += " that the bake tool left running\n";
        write_error(line);
    }
    for (const UnendedProcess& process : outcome.left_running) {
        std::string line = "terrakiln_preflight: could not end process ";
        line += std::to_string(process.pid);
        line += " (";
        line += process.command_line;
        line += "); left it running\n";
        write_error(line);
    }
}

// Then, with nothing left to write into them, the workspaces go again: what a leftover wrote
// into one after its test removed it, and what its test could not remove while it was being
// written. What still stays is named, and the verdicts stand.
void remove_workspaces_again_and_say_so() {
    for (const foundation::RemovalFailure& stayed : remove_workspaces_again()) {
        std::string line = "terrakiln_preflight: could not remove ";
        line += foundation::decode_utf8_lossy(stayed.path.native());
        line += ": ";
        line += foundation::errno_text(stayed.error);
        line += "\n";
        write_error(line);
    }
}

void before_exit() {
    end_leftover_processes_and_say_so();
    remove_workspaces_again_and_say_so();
}

}  // namespace

void main() {
    // Before any tool starts. Where the kernel refuses, leftovers are simply not adopted.
    static_cast<void>(adopt_orphans());
    // The machine reports name the tool that was judged, as the suite resolved it (an installed
    // suite's is the one beside the suite's real file, wherever a link to the suite was run
    // from), so a report can never be taken for a verdict on another tool.
    std::vector<testrun::ReportProperty> properties{
        testrun::ReportProperty{.name = "tool", .value = std::string(bake_tool_path())}};
    // A sandboxed suite says so, with the restrictions this kernel puts in force: a verdict
    // reached in the sandbox is not one on a tool run freely.
    if (bake_tool_sandboxed()) {
        properties.push_back(
            testrun::ReportProperty{.name = "sandbox", .value = sandbox_summary()});
    }
    testrun::test_main_static(registry, testrun::MainSettings{.report_properties = properties,
                                                              .before_exit = before_exit});
}

}  // namespace terrakiln_preflight
