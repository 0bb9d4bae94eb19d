#include "terrakiln_preflight/scenarios/digest.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include "foundation/errno_text.hpp"
#include "foundation/unique_fd.hpp"
#include "terrakiln_preflight/support/sha256.hpp"
#include "testrun/fail.hpp"

namespace terrakiln_preflight {

namespace {

// Large enough that each read call is cheap beside hashing what it brings, small enough to stay
// in the processor's cache between the read and the hash; the same for a file of any size.
constexpr std::size_t kReadBuffer = std::size_t{256} << 10U;

[[noreturn]] void fail_read(const std::string& why) {
    testrun::fail("read for hash: " + why);
}

[[noreturn]] void fail_sha256() {
    testrun::fail("sha256: OpenSSL could not compute the digest");
}

// The file's contents, read to end of file through one fixed buffer and hashed as they come,
// so memory stays the same whatever the file's size. Reading, unlike a mapping, meets a file
// that is cut short meanwhile as an early end of file rather than a fault; for a regular file
// that end comes before the size it had when opened, and is refused.
std::string digest_of_file(const std::filesystem::path& path) {
    const foundation::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) {
        fail_read(foundation::errno_text(errno));
    }
    struct stat info {};
    if (::fstat(file.get(), &info) < 0) {
        fail_read(foundation::errno_text(errno));
    }
    if (S_ISREG(info.st_mode)) {
        ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    }
    const auto buffer = std::make_unique_for_overwrite<unsigned char[]>(kReadBuffer);
    Sha256 sha;
    off_t total = 0;
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer.get(), kReadBuffer);
        if (got > 0) {
            if (!sha.update(buffer.get(), static_cast<std::size_t>(got))) {
                fail_sha256();
            }
            total += got;
        } else if (got == 0) {
            break;
        } else if (errno != EINTR) {
            fail_read(foundation::errno_text(errno));
        }
    }
    if (S_ISREG(info.st_mode) && total < info.st_size) {
        fail_read("the file was cut short while it was read (" + std::to_string(total) + " of " +
                  std::to_string(info.st_size) + " bytes)");
    }
    std::optional<std::string> hex = sha.finish_hex();
    if (!hex) {
        fail_sha256();
    }
    return *std::move(hex);
}

}  // namespace

std::string sha256_hex_of_file(const std::filesystem::path& path) {
    return digest_of_file(path);
}

}  // namespace terrakiln_preflight
