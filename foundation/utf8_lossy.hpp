#pragma once

#include <string>
#include <string_view>

namespace foundation {

// Decodes `bytes` as UTF-8, replacing every maximal ill-formed subsequence with one U+FFFD
// (the Unicode Standard's "substitution of maximal subparts"). Never fails. Input that is
// already valid UTF-8 is handed back as the same buffer, without a copy.
std::string decode_utf8_lossy(std::string bytes);

// Whether all of `bytes` is well-formed UTF-8, checked in place.
bool is_valid_utf8(std::string_view bytes);

}  // namespace foundation
