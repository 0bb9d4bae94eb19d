// Deliberate use of OpenSSL's low-level SHA-256 functions; see digest_of.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "scenarios/digest.hpp"

#include <fcntl.h>
#include <openssl/sha.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "frame/errno_text.hpp"
#include "frame/unique_fd.hpp"
#include "testrun/fail.hpp"

namespace terrakiln_preflight {

namespace {

[[noreturn]] void fail_read(int error) {
    testrun::fail("read for hash: " + errno_text(error));
}

// Sole owner of a read-only mapping of a file.
class FileMapping {
  public:
    FileMapping(void* address, std::size_t length) noexcept : address_(address), length_(length) {}
    FileMapping(const FileMapping&) = delete;
    FileMapping& operator=(const FileMapping&) = delete;
    FileMapping(FileMapping&&) = delete;
    FileMapping& operator=(FileMapping&&) = delete;
    ~FileMapping() { ::munmap(address_, length_); }

    const unsigned char* bytes() const noexcept { return static_cast<unsigned char*>(address_); }

  private:
    void* address_;
    std::size_t length_;
};

// Reads from the descriptor's current offset to end of file into `contents`, growing it as
// needed.
void read_to_end(int fd, std::string& contents) {
    std::size_t length = 0;
    for (;;) {
        if (length == contents.size()) {
            contents.resize(std::max<std::size_t>(contents.size() * 2, 4096));
        }
        const ssize_t got = ::read(fd, contents.data() + length, contents.size() - length);
        if (got > 0) {
            length += static_cast<std::size_t>(got);
        } else if (got == 0) {
            contents.resize(length);
            return;
        } else if (errno != EINTR) {
            fail_read(errno);
        }
    }
}

using DigestBytes = std::array<unsigned char, SHA256_DIGEST_LENGTH>;

// OpenSSL's own SHA-256 functions rather than its EVP interface: they run the same
// CPU-specific code, but EVP brings OpenSSL's provider machinery, which links in most of
// libcrypto (4 MB, some 17,000 relocations applied at every start-up) and costs millions of
// instructions to set up before the first byte is hashed. OpenSSL 3 marks these functions
// deprecated in favour of EVP; they remain part of its API.
unsigned int digest_of(const unsigned char* bytes, std::size_t length, DigestBytes& digest) {
    SHA256_CTX context{};
    if (SHA256_Init(&context) != 1 || SHA256_Update(&context, bytes, length) != 1 ||
        SHA256_Final(digest.data(), &context) != 1) {
        testrun::fail("sha256: OpenSSL could not compute the digest");
    }
    return SHA256_DIGEST_LENGTH;
}

// The whole file in memory in one piece, hashed. A regular file is mapped rather than read: the
// bytes are then the page cache's own, where read() would copy every one of them into fresh
// memory first. Whatever cannot be mapped (an empty file, a pipe, a file that grew since fstat)
// is read to end of file into one buffer instead.
unsigned int digest_of_file(const std::filesystem::path& path, DigestBytes& digest) {
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) {
        fail_read(errno);
    }
    struct stat info {};
    if (::fstat(file.get(), &info) < 0) {
        fail_read(errno);
    }
    const auto size = static_cast<std::size_t>(std::max<off_t>(info.st_size, 0));
    if (S_ISREG(info.st_mode) && size > 0) {
        void* address = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, file.get(), 0);
        if (address != MAP_FAILED) {
            const FileMapping mapping(address, size);
            // A byte past the mapped size means the file grew: read it whole instead. A file
            // shorter than at fstat would fault on access, so the size is checked again too.
            unsigned char past_end = 0;
            ssize_t got = 0;
            do {
                got = ::pread(file.get(), &past_end, 1, static_cast<off_t>(size));
            } while (got < 0 && errno == EINTR);
            struct stat again {};
            if (got == 0 && ::fstat(file.get(), &again) == 0 && again.st_size == info.st_size) {
                return digest_of(mapping.bytes(), size, digest);
            }
        }
    }
    // One byte over the size, so end of file is usually seen without growing the buffer.
    std::string contents(size + 1, '\0');
    if (::lseek(file.get(), 0, SEEK_SET) < 0 && errno != ESPIPE) {
        fail_read(errno);
    }
    read_to_end(file.get(), contents);
    return digest_of(reinterpret_cast<const unsigned char*>(contents.data()), contents.size(),
                     digest);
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
