#pragma once

#include <string>

#include "bytes.hpp"
#include "result.hpp"

namespace terrakiln {

// SHA-256 of `bytes` as 64 lowercase hex characters, through OpenSSL's EVP interface.
Result<std::string> sha256_hex(ByteView bytes);

}  // namespace terrakiln
