#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace terrakiln_preflight {

// Two lowercase hex digits per byte, most significant nibble first.
std::string lower_hex(std::span<const unsigned char> bytes);

// The SHA-256 of `bytes` in lowercase hex, for the test tools and measuring programs that name a
// file by its digest. Kept in its own object file, apart from lower_hex, so that a program using
// only lower_hex does not link OpenSSL's EVP layer.
std::string sha256_hex(std::string_view bytes);

}  // namespace terrakiln_preflight
