#include "terrakiln_preflight/scenarios/digest.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <memory>
#include <span>
#include <string_view>

#include "terrakiln_preflight/support/errno_text.hpp"
#include "terrakiln_preflight/support/hex_digest.hpp"
#include "terrakiln_preflight/support/libcrypto_sha256.hpp"
#include "terrakiln_preflight/support/unique_fd.hpp"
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

// The suite hashes three small archives per run, so set-up costs count: the low-level SHA256_*
// calls hash with the same processor-specific code as EVP_Digest, while the EVP layer spends
// millions of instructions setting up its providers before the first byte. OpenSSL 3 deprecates
// SHA256_* in favour of EVP but still ships them. libcrypto itself is loaded by the first
// context made, not at start-up (see libcrypto_sha256.hpp).
class Sha256Context {
  public:
    Sha256Context() : sha_(loaded_functions()) {
        if (sha_.init(&context_) != 1) {
            failed();
        }
    }
    void update(const unsigned char* bytes, std::size_t length) {
        if (sha_.update(&context_, bytes, length) != 1) {
            failed();
        }
    }
    unsigned int finish(DigestBytes& digest) {
        if (sha_.finish(digest.data(), &context_) != 1) {
            failed();
        }
        return SHA256_DIGEST_LENGTH;
    }

  private:
    static const Sha256Functions& loaded_functions() {
        const LoadedSha256& loaded = libcrypto_sha256();
        if (!loaded.error.empty()) {
            testrun::fail("sha256: " + loaded.error);
        }
        return loaded.functions;
    }
    [[noreturn]] static void failed() {
        testrun::fail("sha256: OpenSSL could not compute the digest");
    }

    const Sha256Functions& sha_;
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

}  // namespace

std::string sha256_hex_of_file(const std::filesystem::path& path) {
    DigestBytes digest{};
    const unsigned int digest_length = digest_of_file(path, digest);
    return lower_hex(std::span(digest.data(), digest_length));
}

}  // namespace terrakiln_preflight
