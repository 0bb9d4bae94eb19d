#include "foundation/temp_dir.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "foundation/errno_text.hpp"
#include "foundation/remove_tree.hpp"

namespace foundation {

std::variant<TempDir, std::string> TempDir::create_in(const std::filesystem::path& parent,
                                                      std::string_view prefix) {
    std::string pattern = (parent / (std::string(prefix) + "-XXXXXX")).native();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) {
        return pattern + ": " + errno_text(errno);
    }
    std::filesystem::path made(buffer.data());
    if (made.is_absolute()) {
        return TempDir(std::move(made));
    }
    // Made absolute when the parent is not (TMPDIR may be relative): the path is handed to
    // programs that may run elsewhere, and the directory must be removable after a change of
    // directory. Resolved, since the directory now exists, so that no ".." is left in it.
    std::error_code error;
    made = std::filesystem::canonical(made, error);
    if (error) {
        const std::string why =
            "cannot make " + std::string(buffer.data()) + " absolute: " + error.message();
        std::filesystem::remove(buffer.data(), error);
        return why;
    }
    return TempDir(std::move(made));
}

std::filesystem::path TempDir::system_temp_directory() {
    const char* from_env = std::getenv("TMPDIR");  // NOLINT(concurrency-mt-unsafe): read-only use
    if (from_env != nullptr && *from_env != '\0') {
        return from_env;
    }
    return "/tmp";
}

TempDir::TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) {
    other.path_.clear();
}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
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

}  // namespace foundation
