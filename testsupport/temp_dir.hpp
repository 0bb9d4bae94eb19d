#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "foundation/temp_dir.hpp"

namespace testsupport {

// For tests and measuring tools, where a directory that cannot be made ends the test or the
// program: foundation::TempDir::create_in, throwing std::runtime_error
// ("mkdtemp <parent>/<prefix>-XXXXXX: <why>").
foundation::TempDir make_temp_dir(
    std::string_view prefix,
    const std::filesystem::path& parent = foundation::TempDir::system_temp_directory());

// Every entry below `dir`, one line each in sorted order: its path relative to `dir`, and for a
// regular file "=" and its content. What a test compares to see a directory left whole.
std::string tree_listing(const std::filesystem::path& dir);

}  // namespace testsupport
