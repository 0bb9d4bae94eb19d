/*
 * Makes temporary directories for tests, turning a returned error into an exception, and flattens
 * a directory tree into one string that can be compared.
 */
#include "testsupport/temp_dir.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace testsupport {

foundation::TempDir make_temp_dir(std::string_view prefix, const std::filesystem::path& parent) {
    auto created = foundation::TempDir::create_in(parent, prefix);
    if (auto* error = std::get_if<std::string>(&created)) {
        throw std::runtime_error("mkdtemp " + *error);
    }
    // std::get on a named variant yields an lvalue, so without the move this would ask for a copy.
    return std::move(std::get<foundation::TempDir>(created));
}

std::string tree_listing(const std::filesystem::path& dir) {
    std::vector<std::string> lines;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        // A directory "a" holding a file "b" with content "hi" gives the lines "a" and "a/b=hi".
        std::string line = std::filesystem::relative(entry.path(), dir).native();
        if (entry.is_regular_file()) {
            std::ifstream in(entry.path(), std::ios::binary);
            line.push_back('=');
            line.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        lines.push_back(std::move(line));
    }
    // Directory iteration has no specified order, so unsorted listings of equal trees could
    // differ.
    std::sort(lines.begin(), lines.end());
    std::string joined;
    for (const std::string& line : lines) {
        joined += line + "\n";
    }
    return joined;
}

}  // namespace testsupport
