#pragma once

#include <sys/types.h>

#include "foundation/spawn.hpp"

namespace foundation {

// start_process for rules posix_spawn cannot give (a confinement, ignored signals, resource
// limits, another user): fork, then in the child only raw system calls (the other threads of
// this process may hold any lock at the fork, and a C library wrapper or a sanitizer's
// interceptor may take one) to the same effect as posix_spawn's, with those rules, then the
// exec. The first failed step comes back through a close-on-exec pipe, with the child reaped.
StartError start_forked(pid_t& pid, const char* program, char* const argv[], char* const envp[],
                        const StartRules& rules) noexcept;

}  // namespace foundation
