#pragma once

#include <sys/types.h>

#include "foundation/spawn.hpp"

namespace foundation {

// start_process for rules with a Landlock ruleset: fork, then in the child only
// async-signal-safe steps (the other threads of this process may hold any lock at the fork)
// to the same effect as posix_spawn's, then no_new_privs and the ruleset, then the exec. The
// first failed step comes back through a close-on-exec pipe, with the child reaped.
StartError start_confined(pid_t& pid, const char* program, char* const argv[], char* const envp[],
                          const StartRules& rules) noexcept;

}  // namespace foundation
