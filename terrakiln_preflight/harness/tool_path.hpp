#pragma once

#include <chrono>
#include <string_view>

namespace terrakiln_preflight {

// Absolute path of the bake tool this suite executable was linked against. Defined in a
// translation unit of its own (tool_path.cpp), compiled once per suite executable, so pointing
// the suite at another tool build only relinks it. The installed suite's tool is the one
// installed beside it, resolved from its own location the first time this is called.
std::string_view bake_tool_path();

// How long one run of the bake tool may take before it is killed; zero means no limit. Fixed
// with the path, from the CMake cache variable TERRAKILN_RUN_LIMIT_SECONDS.
std::chrono::seconds bake_tool_run_limit();

}  // namespace terrakiln_preflight
