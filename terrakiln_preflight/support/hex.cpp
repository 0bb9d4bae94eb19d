/*
 * Turns bytes into hex text by indexing a digit table with each half of a byte: 0xa0 gives 'a',
 * then '0'.
 */
#include <string_view>

#include "terrakiln_preflight/support/hex_digest.hpp"

namespace terrakiln_preflight {

std::string lower_hex(std::span<const unsigned char> bytes) {
    constexpr std::string_view digits = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (const unsigned char byte : bytes) {
        hex.push_back(digits[byte >> 4U]);
        hex.push_back(digits[byte & 0x0FU]);
    }
    return hex;
}

}  // namespace terrakiln_preflight
