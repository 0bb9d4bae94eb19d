#pragma once

#include <openssl/sha.h>

#include <string>

#include "terrakiln/src/bytes.hpp"
#include "terrakiln/src/result.hpp"

namespace terrakiln {

// A SHA-256 computation fed piece by piece, through OpenSSL's SHA-256 functions.
class Sha256 {
  public:
    static Result<Sha256> start();

    Status update(ByteView bytes);
    // The digest of everything fed so far as 64 lowercase hex characters; the computation is
    // spent afterwards.
    Result<std::string> finish_hex();

  private:
    Sha256() = default;

    SHA256_CTX context_{};
    bool spent_ = false;
};

// SHA-256 of `bytes` as 64 lowercase hex characters.
Result<std::string> sha256_hex(ByteView bytes);

}  // namespace terrakiln
