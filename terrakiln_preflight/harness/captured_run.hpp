#pragma once

#include <string>

namespace terrakiln_preflight {

// One finished run of a tool: its raw wait status and what it wrote, each stream decoded on its
// own as UTF-8 with replacement.
struct CapturedRun {
    // The raw status from waitpid: 0 exactly when the tool exited normally with code 0.
    int status = 0;
    // glibc defines the stdio macros as `#define stdout stdout`, so these member names are safe
    // here.
    std::string stdout;
    std::string stderr;
};

}  // namespace terrakiln_preflight
