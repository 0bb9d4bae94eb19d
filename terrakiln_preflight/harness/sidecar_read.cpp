#include "terrakiln_preflight/harness/sidecar_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string_view>

#include "foundation/errno_text.hpp"
#include "foundation/read_to_end.hpp"
#include "foundation/unique_fd.hpp"
#include "foundation/utf8_lossy.hpp"
#include "testrun/fail.hpp"

namespace terrakiln_preflight {

namespace {

constexpr std::string_view phrase = "read sidecar: ";

// What kind of special file `mode` is, if it is one that a read may wait on or never finish.
// Directories are not among them: reading one fails at once, with an error of its own.
std::string_view special_file_kind(mode_t mode) {
    if (S_ISFIFO(mode)) {
        return "a FIFO";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    if (S_ISCHR(mode)) {
        return "a character device";
    }
    if (S_ISBLK(mode)) {
        return "a block device";
    }
    return {};
}

[[noreturn]] void fail_read(std::string_view why, testrun::SourceSite site) {
    testrun::fail(std::string(phrase) + std::string(why), site);
}

[[noreturn]] void fail_too_large(const std::filesystem::path& path, std::uintmax_t size,
                                 testrun::SourceSite site) {
    fail_read(foundation::decode_utf8_lossy(path.native()) + " is " + std::to_string(size) +
                  " bytes, more than the sidecar limit of " + std::to_string(sidecar_limit_bytes) +
                  " bytes",
              site);
}

}  // namespace

std::string read_sidecar(const std::filesystem::path& path, testrun::SourceSite site) {
    // Non-blocking, so that a FIFO or a device in its place cannot hold the open up; the type
    // check then keeps the read from waiting on one (or from reading a device without end).
    const foundation::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) {
        fail_read(foundation::errno_text(errno), site);
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        fail_read(foundation::errno_text(errno), site);
    }
    if (const std::string_view kind = special_file_kind(info.st_mode); !kind.empty()) {
        fail_read("not a regular file but " + std::string(kind), site);
    }
    // Only a regular file's size counts its content; reading a directory fails on its own.
    if (S_ISREG(info.st_mode) && static_cast<std::uintmax_t>(info.st_size) > sidecar_limit_bytes) {
        fail_too_large(path, static_cast<std::uintmax_t>(info.st_size), site);
    }
    // One byte past the limit is enough to tell a file that grew after the size check.
    foundation::ReadToEnd read = foundation::read_to_end(fd.get(), sidecar_limit_bytes + 1);
    if (read.error != 0) {
        fail_read(foundation::errno_text(read.error), site);
    }
    if (read.bytes.size() > sidecar_limit_bytes) {
        // It grew while read: the size it has now, or at least what was read of it.
        std::uintmax_t size = read.bytes.size();
        if (::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode)) {
            size = std::max(size, static_cast<std::uintmax_t>(info.st_size));
        }
        fail_too_large(path, size, site);
    }
    // Checked in place: the sidecar is never held twice.
    if (!foundation::is_valid_utf8(read.bytes)) {
        fail_read("stream did not contain valid UTF-8", site);
    }
    return std::move(read.bytes);
}

}  // namespace terrakiln_preflight
