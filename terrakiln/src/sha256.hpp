#pragma once

#include <memory>
#include <string>

#include "bytes.hpp"
#include "result.hpp"

struct evp_md_ctx_st;

namespace terrakiln {

// A SHA-256 computation fed piece by piece, through OpenSSL's EVP interface.
class Sha256 {
  public:
    static Result<Sha256> start();

    Status update(ByteView bytes);
    // The digest of everything fed so far as 64 lowercase hex characters; the computation is
    // spent afterwards.
    Result<std::string> finish_hex();

  private:
    struct Free {
        void operator()(evp_md_ctx_st* context) const;
    };
    explicit Sha256(std::unique_ptr<evp_md_ctx_st, Free> context) : context_(std::move(context)) {}

    std::unique_ptr<evp_md_ctx_st, Free> context_;
};

// SHA-256 of `bytes` as 64 lowercase hex characters.
Result<std::string> sha256_hex(ByteView bytes);

}  // namespace terrakiln
