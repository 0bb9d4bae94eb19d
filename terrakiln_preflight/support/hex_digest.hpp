#pragma once

#include <span>
#include <string>

namespace terrakiln_preflight {

// Two lowercase hex digits per byte, most significant nibble first.
std::string lower_hex(std::span<const unsigned char> bytes);

}  // namespace terrakiln_preflight
