// Deliberate use of OpenSSL's low-level SHA-256 functions; see Sha256Context.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "scenarios/digest.hpp"

#include <fcntl.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <memory>
#include <string_view>

#include "frame/errno_text.hpp"
#include "frame/unique_fd.hpp"
#include "testrun/fail.hpp"

namespace terrakiln_preflight {

namespace {

// Large enough that each read call is cheap beside hashing what it brings, small enough to stay
// in the processor's cache between the read and the hash; the same for a file of any size.
constexpr std::size_t kReadBuffer = std::size_t{256} << 10U;

[[noreturn]] void fail_read(const std::string& why) {
    testrun::fail("read for hash: " + why);
}

using DigestBytes = std::array<unsigned char, SHA256_DIGEST_LENGTH>;

// OpenSSL's own SHA-256 functions rather than its EVP interface: they run the same
// CPU-specific code, but EVP brings OpenSSL's provider machinery, which links in most of
// libcrypto (4 MB, some 17,000 relocations applied at every start-up) and costs millions of
// instructions to set up before the first byte is hashed. OpenSSL 3 marks these functions
// deprecated in favour of EVP; they remain part of its API.
class Sha256Context {
  public:
    Sha256Context() {
        if (SHA256_Init(&context_) != 1) {
            failed();
        }
    }
    void update(const unsigned char* bytes, std::size_t length) {
        if (SHA256_Update(&context_, bytes, length) != 1) {
            failed();
        }
    }
    unsigned int finish(DigestBytes& digest) {
        if (SHA256_Final(digest.data(), &context_) != 1) {
            failed();
        }
        return SHA256_DIGEST_LENGTH;
    }

  private:
    [[noreturn]] static void failed() {
        testrun::fail("sha256: OpenSSL could not compute the digest");
    }

    SHA256_CTX context_{};
};

// The file's contents, read to end of file through one fixed buffer and hashed as they come,
// so memory stays the same whatever the file's size. Reading, unlike a mapping, meets a file
// that is cut short meanwhile as an early end of file rather than a fault; for a regular file
// that end comes before the size it had when opened, and is refused.
unsigned int digest_of_file(const std::filesystem::path& path, DigestBytes& digest) {
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) {
        fail_read(errno_text(errno));
    }
    struct stat info {};
    if (::fstat(file.get(), &info) < 0) {
        fail_read(errno_text(errno));
    }
    if (S_ISREG(info.st_mode)) {
        ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    }
    const auto buffer = std::make_unique_for_overwrite<unsigned char[]>(kReadBuffer);
    Sha256Context sha;
    off_t total = 0;
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer.get(), kReadBuffer);
        if (got > 0) {
            sha.update(buffer.get(), static_cast<std::size_t>(got));
            total += got;
        } else if (got == 0) {
            break;
        } else if (errno != EINTR) {
            fail_read(errno_text(errno));
        }
    }
    if (S_ISREG(info.st_mode) && total < info.st_size) {
        fail_read("the file was cut short while it was read (" + std::to_string(total) + " of " +
                  std::to_string(info.st_size) + " bytes)");
    }
    return sha.finish(digest);
}

std::string to_lower_hex(const unsigned char* bytes, std::size_t count) {
    constexpr std::string_view digits = "0123456789abcdef";
    std::string hex;
    hex.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        hex.push_back(digits[bytes[i] >> 4U]);
        hex.push_back(digits[bytes[i] & 0x0FU]);
    }
    return hex;
}

}  // namespace

std::string sha256_hex_of_file(const std::filesystem::path& path) {
    DigestBytes digest{};
    const unsigned int digest_length = digest_of_file(path, digest);
    return to_lower_hex(digest.data(), digest_length);
}

}  // namespace terrakiln_preflight
