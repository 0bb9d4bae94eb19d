#include "terrakiln_preflight/harness/tool_settings.hpp"

#ifndef TERRAKILN_OUTPUT_LIMIT_BYTES
#error "TERRAKILN_OUTPUT_LIMIT_BYTES must give the bake tool's output limit per stream (0: none)"
#endif
// A list of string literals, each followed by a comma; nothing for no launcher.
#ifndef TERRAKILN_LAUNCHER
#define TERRAKILN_LAUNCHER
#endif

namespace terrakiln_preflight {

std::size_t bake_tool_output_limit() {
    return static_cast<std::size_t>(TERRAKILN_OUTPUT_LIMIT_BYTES);
}

std::vector<std::string> bake_tool_launcher() {
    return {TERRAKILN_LAUNCHER};
}

}  // namespace terrakiln_preflight
