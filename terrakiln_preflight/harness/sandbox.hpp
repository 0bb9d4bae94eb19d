#pragma once

#include <filesystem>
#include <string>

#include "foundation/unique_fd.hpp"

namespace terrakiln_preflight {

// The sandbox a tool may be run in (bake_tool_sandboxed()): a Landlock domain, with
// no_new_privs, on the tool and everything it starts. It may write, of every kind (create,
// write, truncate, remove, rename, link, make directories, FIFOs, sockets, devices), only
// beneath its workspace, and write to /dev/null; it may read and run anything. Where the
// kernel's Landlock offers them it may not bind or connect TCP sockets (ABI 4) nor signal or
// reach through an abstract Unix socket any process outside its own domain (ABI 6), the suite
// and the other test's tool among them. A refused call fails in the tool with EACCES or EPERM.

// The ruleset confining a run to `workspace`, built before the tool starts. Stops the test with
// "sandbox unavailable: {why}; the tool was not run" when it cannot be built, the kernel having
// no Landlock (or having it disabled) among the causes: a tool is never run unconfined instead.
foundation::UniqueFd sandbox_ruleset(const std::filesystem::path& workspace);

// Stops the test as sandbox_ruleset() does, for a confinement that failed in the child itself.
[[noreturn]] void fail_confinement(int error);

// What the restrictions in force are at this kernel, for the reports' "sandbox" property:
// "landlock ABI {n}: {restrictions}", or "unavailable: {why}".
std::string sandbox_summary();

// The restrictions in force at Landlock ABI `abi` (at least 1), each named once.
std::string sandbox_restrictions(int abi);

}  // namespace terrakiln_preflight
