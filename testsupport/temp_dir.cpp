#include "testsupport/temp_dir.hpp"

#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

namespace testsupport {

foundation::TempDir make_temp_dir(std::string_view prefix, const std::filesystem::path& parent) {
    auto created = foundation::TempDir::create_in(parent, prefix);
    if (auto* error = std::get_if<std::string>(&created)) {
        throw std::runtime_error("mkdtemp " + *error);
    }
    return std::move(std::get<foundation::TempDir>(created));
}

}  // namespace testsupport
