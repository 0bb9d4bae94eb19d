#pragma once

#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// The command line of a small input-making program: `--help` (or `-h`), `--` ending the options,
// and positional arguments, of which there must be `least` to `most`. Read whole before the
// program writes anything, so a mistyped command line never leaves a file or directory behind.
struct ToolArgs {
    bool help = false;
    std::vector<std::string> positional;
    std::optional<std::string> refusal;  // why the command line is refused
};

ToolArgs read_tool_args(int argc, char** argv, std::size_t least, std::size_t most);

// What `program` answers before it writes anything: for `--help` the usage on standard output
// (status 0, or 1 when that write fails), for a refused command line the reason and the usage on
// standard error (status 2); nothing when the command line is one to carry out.
std::optional<int> answer_help_or_refusal(const ToolArgs& args, const char* program,
                                          const char* usage);

}  // namespace testsupport
