#pragma once

#include <string>
#include <vector>

#include "foundation/spawn.hpp"

namespace testsupport {

// One foundation::start_process and, when the child ran, its end: for the tests of the start
// itself, which look at the start's own outcome rather than at what a child wrote.
struct StartedChild {
    foundation::StartError error;
    int exit_code = -1;  // -1 when it did not start or did not exit normally
};

// Starts `program` with `args` after argument 0 (itself) and this process's environment under
// `rules`, and waits for it.
StartedChild start_and_wait(const char* program, std::vector<std::string> args,
                            const foundation::StartRules& rules);

}  // namespace testsupport
