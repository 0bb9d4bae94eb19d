#pragma once

// Running the built bake tool as a child process, and reading what it leaves behind.

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <sys/resource.h>

#include <optional>

#include "foundation/temp_dir.hpp"
#include "testsupport/child_run.hpp"
#include "testsupport/sha256sum.hpp"

namespace terrakiln::testing {

using testsupport::RunningChild;
using testsupport::sha256sum;

// Far beyond any one run of the tool here, also under the sanitizers, and far below CTest's
// timeout: a tool that loops is stopped and named by the test, not found as a "Timeout".
inline constexpr std::chrono::seconds run_bound{30};

struct RunLimits {
    // RLIMIT_FSIZE for the tool, with SIGXFSZ ignored so that an oversized write fails with
    // EFBIG instead of killing it: a full disk, seen from the tool.
    std::optional<rlim_t> file_size;
    // false: SIGXFSZ at its default instead, as a shell's `ulimit -f` leaves it.
    bool file_size_signal_ignored = true;
    // A descriptor of the caller that the tool's standard output goes to instead of the
    // captured pipe (/dev/full, for a write error); -1: captured.
    int stdout_fd = -1;
    // How long the run may take before it is killed and fails the test: shorter for a run that
    // must not block, so that a tool that blocks fails by an assertion in seconds.
    std::chrono::seconds bound = run_bound;
};

struct ToolRun {
    int exit_code = -1;  // -1 unless the tool exited normally
    int signal = 0;      // the signal that ended it, if one did
    std::string out;
    std::string err;
};

// Runs the tool built alongside the tests with `args` through the test-support child runner,
// standard input from /dev/null, both output streams captured apart. A run that outlasts
// its bound is killed and fails the current test, naming it and the command (the outcome is
// then the SIGKILL with what the tool wrote so far). Throws std::runtime_error when the tool
// cannot be started or its output read.
ToolRun run_tool(const std::vector<std::string>& args, const RunLimits& limits = {});

// The bake tool built alongside the tests.
std::filesystem::path tool_binary();

// Starts the tool with `args` in the background, both output streams into `log` and
// `ignored_signals` ignored from the start (as under nohup); throws as run_tool does. Its
// finish() waits for it.
RunningChild start_tool(const std::vector<std::string>& args, const std::filesystem::path& log,
                        const std::vector<int>& ignored_signals = {});

// Names in a directory, sorted; empty when it does not exist.
std::vector<std::string> list_dir(const std::filesystem::path& dir);
std::string read_text(const std::filesystem::path& path);
void write_text(const std::filesystem::path& path, const std::string& text);
// Splits on '\n'; a final line feed ends the last line rather than starting an empty one.
std::vector<std::string> lines_of(const std::string& text);

// Every file in a directory with its contents, to show that a refused run changed nothing.
using Snapshot = std::map<std::string, std::string>;
Snapshot snapshot(const std::filesystem::path& dir);

}  // namespace terrakiln::testing
