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

std::string TempDirFailure::text() const {
    return (resolving ? "cannot make " + path.native() + " absolute" : path.native()) + ": " +
           errno_text(error);
}

std::variant<TempDir, TempDirFailure> TempDir::create_in(const std::filesystem::path& parent,
                                                         std::string_view prefix) {
    std::string pattern = (parent / (std::string(prefix) + "-XXXXXX")).native();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) {
        return TempDirFailure{.path = std::move(pattern), .error = errno, .resolving = false};
    }
    std::filesystem::path made(buffer.data());
    if (made.is_absolute()) {
        return TempDir(std::move(made));
    }
    // Made absolute when the parent is not (TMPDIR may be relative): the path is handed to
    // programs that may run elsewhere, and the directory must be removable after a change of
    // directory. Resolved, since the directory now exists, so that no ".." is left in it.
    std::error_code error;
    std::filesystem::path resolved = std::filesystem::canonical(made, error);
    if (error) {
        std::error_code ignored;
        std::filesystem::remove(made, ignored);
        return TempDirFailure{.path = std::move(made), .error = error.value(), .resolving = true};
    }
    return TempDir(std::move(resolved));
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
