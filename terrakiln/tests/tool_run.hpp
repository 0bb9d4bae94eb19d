#pragma once

// Running the built bake tool as a child process, and reading what it leaves behind.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "foundation/temp_dir.hpp"
#include "terrakiln/support/child_process.hpp"
#include "terrakiln/support/sha256sum.hpp"

namespace terrakiln::testing {

using ToolRun = ChildOutcome;
using RunLimits = ChildLimits;

// Runs the tool built alongside the tests with `args`, standard input from /dev/null.
ToolRun run_tool(const std::vector<std::string>& args, const RunLimits& limits = {});

// Starts the tool with `args` in the background, both output streams into `log`.
ChildProcess start_tool(const std::vector<std::string>& args, const std::filesystem::path& log);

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
