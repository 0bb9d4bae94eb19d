#include "harness/os_error.hpp"

#include <array>
#include <cstring>

namespace terrakiln_preflight {

std::string errno_text(int error) {
    std::array<char, 256> buffer{};
    // g++ always compiles with _GNU_SOURCE, so this is the GNU strerror_r: it returns the text,
    // which may or may not live in `buffer`.
    const char* text = ::strerror_r(error, buffer.data(), buffer.size());
    return text;
}

}  // namespace terrakiln_preflight
