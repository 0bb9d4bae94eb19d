#pragma once

#include <string>

namespace terrakiln_preflight {

// Decodes `bytes` as UTF-8, replacing every maximal ill-formed subsequence with one U+FFFD
// (the Unicode Standard's "substitution of maximal subparts"). Never fails. Input that is
// already valid UTF-8 is handed back as the same buffer, without a copy.
std::string decode_utf8_lossy(std::string bytes);

}  // namespace terrakiln_preflight
