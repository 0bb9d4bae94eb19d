#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace faults {

// One start of a suite executable.
struct SuiteLaunch {
    std::filesystem::path program;
    std::vector<std::string> args;
    // Set on top of this process's environment; a variable named in `unset` is left out.
    std::vector<std::pair<std::string, std::string>> env;
    std::vector<std::string> unset;
    // When set, the suite starts with this RLIMIT_FSIZE (bytes) and SIGXFSZ ignored, so a file
    // write past the limit fails with EFBIG instead of killing the writer. Both pass on through
    // exec to whatever the suite starts.
    std::optional<rlim_t> file_size_limit;
};

struct SuiteOutcome {
    pid_t pid = -1;
    int wait_status = 0;
    std::string output;  // standard output and standard error, interleaved

    bool exited_with(int code) const;
    // "exit N" or "signal N", for messages.
    std::string how_it_ended() const;
};

// Starts the suite with its standard streams on one pipe and nothing else open, reads until end
// of file and reaps it. Throws std::runtime_error when it cannot be started.
SuiteOutcome run_suite(const SuiteLaunch& launch);

// A short view of a long report for failure messages: its start and its end.
std::string excerpt(const std::string& report);

}  // namespace faults
