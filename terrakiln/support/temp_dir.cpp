/*
 * Creates a uniquely named directory with mkdtemp and deletes its tree on destruction.
 */
#include "terrakiln/support/temp_dir.hpp"

#include <cstdlib>

#include <cerrno>
#include <string>
#include <system_error>

namespace terrakiln {

TempDir::TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "terrakiln-test-XXXXXX").string();
    // mkdtemp rewrites the Xs in place, so `pattern` then holds the real name.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace terrakiln
