/*
 * Joins a file name to the running executable's directory, found through the /proc/self/exe link.
 */
#include "terrakiln_preflight/harness/tool_settings.hpp"

#include <filesystem>
#include <system_error>

namespace terrakiln_preflight {

std::string tool_path_beside_suite(std::string_view name) {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        std::string unknown = "(unknown: /proc/self/exe unreadable)/";
        unknown.append(name);
        return unknown;
    }
    // `name` must be relative: joining an absolute path discards the directory, so "/bin/x" would
    // come back unchanged.
    return (self.parent_path() / name).string();
}

}  // namespace terrakiln_preflight
