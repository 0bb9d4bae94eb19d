// The low-level SHA256_* functions are used on purpose; sha256.hpp says why.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "terrakiln_preflight/support/sha256.hpp"

#include <array>
#include <cstdlib>
#include <span>

#include "terrakiln_preflight/support/hex_digest.hpp"

namespace terrakiln_preflight {

// A constructor has no result to return, so a failed start is kept in ok_ for the later calls to
// report.
Sha256::Sha256() noexcept : ok_(SHA256_Init(&context_) == 1) {}

bool Sha256::update(const void* bytes, std::size_t length) noexcept {
    // The && skips libcrypto once any step has failed, so ok_ never turns true again.
    ok_ = ok_ && SHA256_Update(&context_, bytes, length) == 1;
    return ok_;
}

std::optional<std::string> Sha256::finish_hex() {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    ok_ = ok_ && SHA256_Final(digest.data(), &context_) == 1;
    if (!ok_) {
        return std::nullopt;
    }
    return lower_hex(std::span(digest));
}

std::string sha256_hex(std::string_view bytes) {
    Sha256 sha;
    // The result can be dropped here: a failure stays in ok_, and finish_hex then returns nullopt.
    sha.update(bytes.data(), bytes.size());
    std::optional<std::string> hex = sha.finish_hex();
    if (!hex) {
        std::abort();
    }
    return *std::move(hex);
}

}  // namespace terrakiln_preflight
