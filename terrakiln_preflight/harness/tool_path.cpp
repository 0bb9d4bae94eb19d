#include "terrakiln_preflight/harness/tool_path.hpp"

#ifndef TERRAKILN_EXECUTABLE_PATH
#error "TERRAKILN_EXECUTABLE_PATH must name the bake tool's absolute path"
#endif
#ifndef TERRAKILN_RUN_LIMIT_SECONDS
#error "TERRAKILN_RUN_LIMIT_SECONDS must give the bake tool's run limit in seconds (0: none)"
#endif

namespace terrakiln_preflight {

std::string_view bake_tool_path() {
    return TERRAKILN_EXECUTABLE_PATH;
}

std::chrono::seconds bake_tool_run_limit() {
    return std::chrono::seconds(TERRAKILN_RUN_LIMIT_SECONDS);
}

}  // namespace terrakiln_preflight
