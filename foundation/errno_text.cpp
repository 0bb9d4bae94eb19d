#include "foundation/errno_text.hpp"

#include <array>
#include <cstring>

namespace foundation {
namespace {

// strerror_r comes in two forms: the XSI one fills the buffer and returns 0 on success, the GNU
// one returns the text, which may or may not be in the buffer. Overloading on the return type
// picks whichever this C library declares.
[[maybe_unused]] const char* text_of(int result, const char* buffer) {
    return result == 0 ? buffer : nullptr;
}

[[maybe_unused]] const char* text_of(const char* result, const char* /*buffer*/) {
    return result;
}

}  // namespace

std::string errno_text(int error) {
    std::array<char, 256> buffer{};
    const char* text = text_of(::strerror_r(error, buffer.data(), buffer.size()), buffer.data());
    if (text == nullptr || *text == '\0') {
        return "error " + std::to_string(error);
    }
    return text;
}

}  // namespace foundation
