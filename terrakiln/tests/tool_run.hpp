#pragma once

// Running the built bake tool as a child process, and reading what it leaves behind.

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

struct RunLimits {
    // RLIMIT_FSIZE for the tool, with SIGXFSZ ignored so that an oversized write fails with
    // EFBIG instead of killing it: a full disk, seen from the tool.
    std::optional<rlim_t> file_size;
    // false: SIGXFSZ at its default instead, as a shell's `ulimit -f` leaves it.
    bool file_size_signal_ignored = true;
};

struct ToolRun {
    int exit_code = -1;  // -1 unless the tool exited normally
    int signal = 0;      // the signal that ended it, if one did
    std::string out;
    std::string err;
};

// Runs the tool built alongside the tests with `args` through the test-support child runner,
// standard input from /dev/null, both output streams captured apart. Throws std::runtime_error
// when the tool cannot be started or its output read.
ToolRun run_tool(const std::vector<std::string>& args, const RunLimits& limits = {});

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
