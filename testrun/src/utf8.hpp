#pragma once

#include <string>
#include <string_view>

namespace testrun::detail {

bool is_valid_utf8(std::string_view bytes);

// `bytes` with every ill-formed sequence replaced by U+FFFD, one per maximal subpart, so
// that a refused argument can be shown in an error line.
std::string lossy_utf8(std::string_view bytes);

}  // namespace testrun::detail
