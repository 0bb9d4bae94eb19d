#include "harness/tool_path.hpp"

#ifndef TERRAKILN_EXECUTABLE_PATH
#error "TERRAKILN_EXECUTABLE_PATH must name the bake tool's absolute path"
#endif

namespace terrakiln_preflight {

std::string_view bake_tool_path() {
    return TERRAKILN_EXECUTABLE_PATH;
}

}  // namespace terrakiln_preflight
