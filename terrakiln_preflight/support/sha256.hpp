#pragma once

#include <openssl/sha.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace terrakiln_preflight {

// The suite's one SHA-256: libcrypto's low-level SHA256_* calls, fed piece by piece. The suite
// hashes three small archives per run, so set-up costs count: these calls hash with the same
// processor-specific code as EVP_Digest, while the EVP layer spends millions of instructions
// setting up its providers before the first byte. OpenSSL 3 deprecates SHA256_* in favour of
// EVP but still ships them.
//
// A failure of libcrypto is a value: update returns false, and finish_hex nullopt, from the
// first call that failed on (a failed start counts as the first update's failure).
class Sha256 {
  public:
    Sha256() noexcept;

    bool update(const void* bytes, std::size_t length) noexcept;

    // The digest of everything updated so far as 64 lowercase hex characters. Ends the
    // computation: call it once.
    std::optional<std::string> finish_hex();

  private:
    SHA256_CTX context_{};
    bool ok_ = true;
};

// The SHA-256 of `bytes` in lowercase hex, for the test tools and measuring programs that name a
// file by its digest. Aborts when libcrypto fails: a wrong digest would be worse than stopping
// such a program there.
std::string sha256_hex(std::string_view bytes);

}  // namespace terrakiln_preflight
