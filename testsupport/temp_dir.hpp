#pragma once

#include <filesystem>
#include <string_view>

#include "foundation/temp_dir.hpp"

namespace testsupport {

// For tests and measuring tools, where a directory that cannot be made ends the test or the
// program: foundation::TempDir::create_in, throwing std::runtime_error
// ("mkdtemp <parent>/<prefix>-XXXXXX: <why>").
foundation::TempDir make_temp_dir(
    std::string_view prefix,
    const std::filesystem::path& parent = foundation::TempDir::system_temp_directory());

}  // namespace testsupport
