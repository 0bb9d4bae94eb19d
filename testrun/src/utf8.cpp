#include "testrun/src/utf8.hpp"

#include <cstddef>
#include <cstdint>

namespace testrun::detail {
namespace {

struct Sequence {
    bool well_formed;
    std::size_t length;  // of the sequence, or of the maximal subpart when ill-formed (>= 1)
};

// Reads the sequence starting at `at` by the table of well-formed UTF-8 byte sequences:
// the second byte's range depends on the lead byte, later bytes are plain continuations.
Sequence sequence_at(std::string_view bytes, std::size_t at) {
    const auto lead = static_cast<std::uint8_t>(bytes[at]);
    if (lead < 0x80) {
        return {true, 1};
    }
    std::size_t length = 0;
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) {
            low = 0xA0;  // no overlong forms
        } else if (lead == 0xED) {
            high = 0x9F;  // no surrogates
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) {
            low = 0x90;
        } else if (lead == 0xF4) {
            high = 0x8F;  // nothing above U+10FFFF
        }
    } else {
        return {false, 1};
    }
    std::size_t taken = 1;
    while (taken < length) {
        if (at + taken >= bytes.size()) {
            return {false, taken};
        }
        const auto byte = static_cast<std::uint8_t>(bytes[at + taken]);
        const std::uint8_t min = taken == 1 ? low : std::uint8_t{0x80};
        const std::uint8_t max = taken == 1 ? high : std::uint8_t{0xBF};
        if (byte < min || byte > max) {
            return {false, taken};
        }
        ++taken;
    }
    return {true, length};
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        const Sequence sequence = sequence_at(bytes, at);
        if (!sequence.well_formed) {
            return false;
        }
        at += sequence.length;
    }
    return true;
}

std::string lossy_utf8(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        const Sequence sequence = sequence_at(bytes, at);
        if (sequence.well_formed) {
            text.append(bytes.substr(at, sequence.length));
        } else {
            text.append("\xEF\xBF\xBD");
        }
        at += sequence.length;
    }
    return text;
}

}  // namespace testrun::detail
