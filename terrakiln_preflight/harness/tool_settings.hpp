#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace terrakiln_preflight {

// The settings of one suite executable, fixed when it is built. Each suite executable (and each
// test program of the harness) is given its own definitions of the five functions below in one
// generated source (terrakiln_preflight_settings() in cmake/TerrakilnPreflightSuite.cmake), so
// pointing the suite at another tool compiles that file alone and relinks.

// Absolute path of the bake tool the suite runs (the CMake cache variable TERRAKILN_EXECUTABLE;
// by default this tree's own tool). The installed suite's tool is the one installed beside it,
// resolved from the suite's own location the first time this is called.
std::string_view bake_tool_path();

// How long one run of the bake tool may take before it is killed; zero means no limit. From
// the CMake cache variable TERRAKILN_RUN_LIMIT_SECONDS.
std::chrono::seconds bake_tool_run_limit();

// How many bytes the bake tool may write to each of its streams in one run before it is killed;
// zero means no limit. From the CMake cache variable TERRAKILN_OUTPUT_LIMIT_BYTES.
std::size_t bake_tool_output_limit();

// The command the bake tool is started under, with the tool's path and arguments after it
// (`valgrind --error-exitcode=99`, `qemu-x86_64`, a wrapper script); empty: the tool is started
// itself. From the CMake cache variable TERRAKILN_LAUNCHER.
std::vector<std::string> bake_tool_launcher();

// Whether the bake tool runs in the sandbox (harness/sandbox.hpp). From the CMake cache variable
// TERRAKILN_SANDBOX.
bool bake_tool_sandboxed();

// `name` in the directory of the running executable, for a suite whose tool is installed beside
// it: where the two land is known only once they are installed, and the suite must never run a
// tool of the build tree. When /proc/self/exe cannot be read, a path that cannot start, so the
// first test says which tool could not be found.
std::string tool_path_beside_suite(std::string_view name);

}  // namespace terrakiln_preflight
