#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace judgement {

struct SuiteRun {
    int exit_code = -1;  // -1 when the suite did not exit normally
    std::string output;  // standard output and standard error, interleaved
};

// Runs `program` with `args`, the test process's environment plus `extra_env`, and waits.
SuiteRun run_suite(const std::filesystem::path& program, const std::vector<std::string>& args,
                   const std::vector<std::pair<std::string, std::string>>& extra_env);

}  // namespace judgement
