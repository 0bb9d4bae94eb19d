#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace terrakiln_bench {

struct ToolRun {
    int status = 0;      // raw wait status
    std::string output;  // standard output and standard error, as they arrived
};

// Runs `program` with `args` (no shell, no PATH look-up), standard input from /dev/null and both
// output streams into one pipe, reads that pipe to end of file and reaps the child. The floor's
// plain version of what the suite's launcher does. Throws std::system_error on failure.
ToolRun run_plain(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace terrakiln_bench
