#pragma once

#include <cstddef>
#include <string_view>

namespace foundation::utf8_detail {

// Length of the longest prefix of `bytes` made of whole well-formed characters: bytes.size()
// exactly when all of it is well formed, otherwise the offset of the first ill-formed sequence.
// decode_utf8_lossy hands its input back untouched when this covers all of it; the tests hold it
// to the reference on its own.
std::size_t valid_prefix(std::string_view bytes);

}  // namespace foundation::utf8_detail
