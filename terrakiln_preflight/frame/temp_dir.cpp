/*
 * Creates a uniquely named directory and ties its removal to one owner, with an empty path meaning
 * that nothing is owned.
 */
#include "frame/temp_dir.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

namespace terrakiln_preflight {

std::variant<TempDir, std::string> TempDir::create_in(const std::filesystem::path& parent) {
    // mkdtemp overwrites the six X characters in place, so it gets a writable, NUL-terminated
    // copy, and the final name is read back from that buffer.
    std::string pattern = (parent / "terrakiln_preflight-XXXXXX").native();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) {
        return std::generic_category().message(errno);
    }
    return TempDir(std::filesystem::path(buffer.data()));
}

std::filesystem::path TempDir::system_temp_directory() {
    const char* from_env = std::getenv("TMPDIR");  // NOLINT(concurrency-mt-unsafe): read-only use
    // An empty TMPDIR counts as unset.
    if (from_env != nullptr && *from_env != '\0') {
        return from_env;
    }
    return "/tmp";
}

TempDir::TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) {
    // A moved-from path has an unspecified value; without the clear, the other destructor could
    // delete the directory this object now owns.
    other.path_.clear();
}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
    // Without this check, self-assignment would delete the object's own directory.
    if (this != &other) {
        release();
        path_ = std::move(other.path_);
        other.path_.clear();
    }
    return *this;
}

TempDir::~TempDir() {
    release();
}

void TempDir::release() noexcept {
    if (!path_.empty()) {
        remove_tree_quietly(path_);
        path_.clear();
    }
}

void remove_tree_quietly(const std::filesystem::path& path) noexcept {
    // The error_code overload reports filesystem errors here instead of throwing, which would end
    // the process in a noexcept function.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

}  // namespace terrakiln_preflight
