#pragma once

#include <filesystem>

namespace terrakiln {

// `path` without its trailing slashes: "out/" names the same directory as "out", and only the
// trimmed form has that directory's name as its filename. The root stays the root.
inline std::filesystem::path trimmed_path(std::filesystem::path path) {
    while (!path.has_filename() && path.has_relative_path()) {
        path = path.parent_path();
    }
    return path;
}

}  // namespace terrakiln
