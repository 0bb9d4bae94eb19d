#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace terrakiln_preflight {

// Fixed when the suite is built, like the tool's path (tool_path.hpp), in a translation unit
// compiled once per suite executable (tool_settings.cpp).

// How many bytes the bake tool may write to each of its streams in one run before it is killed;
// zero means no limit. From the CMake cache variable TERRAKILN_OUTPUT_LIMIT_BYTES.
std::size_t bake_tool_output_limit();

// The command the bake tool is started under, with the tool's path and arguments after it
// (`valgrind --error-exitcode=99`, `qemu-x86_64`, a wrapper script); empty: the tool is started
// itself. From the CMake cache variable TERRAKILN_LAUNCHER.
std::vector<std::string> bake_tool_launcher();

}  // namespace terrakiln_preflight
