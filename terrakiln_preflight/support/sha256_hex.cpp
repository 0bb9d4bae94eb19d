#include <openssl/evp.h>

#include <array>
#include <cstdlib>

#include "terrakiln_preflight/support/hex_digest.hpp"

namespace terrakiln_preflight {

std::string sha256_hex(std::string_view bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    // Fails only when OpenSSL cannot allocate its context; a wrong digest would be worse than
    // stopping the test tool here.
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) !=
        1) {
        std::abort();
    }
    return lower_hex(std::span(digest.data(), length));
}

}  // namespace terrakiln_preflight
