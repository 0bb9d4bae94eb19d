#include "terrakiln_preflight/harness/tool_path.hpp"

#include <filesystem>
#include <string>
#include <system_error>

#ifndef TERRAKILN_EXECUTABLE_PATH
// An absolute path, or with TERRAKILN_EXECUTABLE_BESIDE_SUITE one relative to the suite's
// directory.
#error "TERRAKILN_EXECUTABLE_PATH must name the bake tool"
#endif
#ifndef TERRAKILN_RUN_LIMIT_SECONDS
#error "TERRAKILN_RUN_LIMIT_SECONDS must give the bake tool's run limit in seconds (0: none)"
#endif

namespace terrakiln_preflight {

namespace {

#ifdef TERRAKILN_EXECUTABLE_BESIDE_SUITE
constexpr bool tool_beside_suite = true;
#else
constexpr bool tool_beside_suite = false;
#endif

// An installed suite names its tool relative to its own directory: where the two land is known
// only when they are installed, and the suite must never run a tool of the build tree.
std::string beside_this_executable(std::string_view name) {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        // A path that cannot start, so the first test says which tool could not be found.
        return "(unknown: /proc/self/exe unreadable)/" + std::string(name);
    }
    return (self.parent_path() / name).string();
}

}  // namespace

// One definition whichever way the path is given: every suite executable compiles this file,
// and coverage tools merge its functions across them by name and line.
std::string_view bake_tool_path() {
    if constexpr (tool_beside_suite) {
        static const std::string path = beside_this_executable(TERRAKILN_EXECUTABLE_PATH);
        return path;
    } else {
        return TERRAKILN_EXECUTABLE_PATH;
    }
}

std::chrono::seconds bake_tool_run_limit() {
    return std::chrono::seconds(TERRAKILN_RUN_LIMIT_SECONDS);
}

}  // namespace terrakiln_preflight
