#include "scenarios/digest.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <string_view>

#include "frame/errno_text.hpp"
#include "frame/unique_fd.hpp"
#include "testrun/fail.hpp"

namespace terrakiln_preflight {

namespace {

[[noreturn]] void fail_read(int error) {
    testrun::fail("read for hash: " + errno_text(error));
}

// The whole file in one buffer. Sized from fstat, but read on to end of file, so a file whose
// size the metadata does not tell (or that grew) is still read completely.
std::string read_whole_file(const std::filesystem::path& path) {
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) {
        fail_read(errno);
    }
    struct stat info {};
    if (::fstat(file.get(), &info) < 0) {
        fail_read(errno);
    }
    std::string contents;
    contents.resize(static_cast<std::size_t>(std::max<off_t>(info.st_size, 0)) + 1);
    std::size_t length = 0;
    for (;;) {
        if (length == contents.size()) {
            contents.resize(contents.size() * 2);
        }
        const ssize_t got = ::read(file.get(), contents.data() + length, contents.size() - length);
        if (got > 0) {
            length += static_cast<std::size_t>(got);
        } else if (got == 0) {
            break;
        } else if (errno != EINTR) {
            fail_read(errno);
        }
    }
    contents.resize(length);
    return contents;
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
    const std::string contents = read_whole_file(path);
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int digest_length = 0;
    // One-shot EVP_Digest keeps no context to own; OpenSSL picks the CPU's SHA instructions.
    if (EVP_Digest(contents.data(), contents.size(), digest.data(), &digest_length, EVP_sha256(),
                   nullptr) != 1) {
        testrun::fail("sha256: OpenSSL could not compute the digest");
    }
    return to_lower_hex(digest.data(), digest_length);
}

}  // namespace terrakiln_preflight
