#pragma once

#include <string_view>

namespace terrakiln_preflight {

// Absolute path of the bake tool this suite executable was linked against. Defined in a
// translation unit of its own (tool_path.cpp), compiled once per suite executable, so pointing
// the suite at another tool build only relinks it.
std::string_view bake_tool_path();

}  // namespace terrakiln_preflight
