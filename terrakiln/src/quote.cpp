/*
 * Turns arbitrary bytes into single-quoted text in one pass from left to right. Each step either
 * copies a printable character whole or escapes a single byte and resumes at the next one, so a
 * malformed sequence cannot swallow the valid text after it.
 */
#include "terrakiln/src/quote.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/utf8_lossy.hpp"

namespace terrakiln {
namespace {

void append_escape(std::string& out, unsigned char byte) {
    constexpr const char* kDigits = "0123456789abcdef";
    out += "\\x";
    out += kDigits[byte >> 4U];
    out += kDigits[byte & 0xFU];
}

// The length of the UTF-8 sequence a lead byte starts, or 0 for a byte that starts none.
std::size_t sequence_length(unsigned char lead) {
    // 0xC0 and 0xC1 could only start overlong forms, so they count as no lead byte. The bytes that
    // follow a lead are left to is_valid_utf8.
    if (lead >= 0xC2 && lead <= 0xDF) {
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        return 4;
    }
    return 0;
}

}  // namespace

std::string quote_text(std::string_view text) {
    std::string out = "'";
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '\'' || byte == '\\') {
            out += '\\';
            out += static_cast<char>(byte);
            ++i;
            continue;
        }
        if (byte >= 0x20 && byte < 0x7F) {
            out += static_cast<char>(byte);
            ++i;
            continue;
        }
        const std::size_t length = byte >= 0x80 ? sequence_length(byte) : 0;
        // substr clamps at the end of the text, so a sequence cut short there is smaller than
        // length and gets escaped.
        const std::string_view sequence = text.substr(i, length);
        // U+0080..U+009F, the C1 controls, are 0xC2 0x80..0x9F in UTF-8.
        const bool c1 = length == 2 && byte == 0xC2 && sequence.size() == 2 &&
                        static_cast<unsigned char>(sequence[1]) < 0xA0;
        if (length != 0 && sequence.size() == length && !c1 &&
            foundation::is_valid_utf8(sequence)) {
            out += sequence;
            i += length;
            continue;
        }
        // Only the lead is escaped here: for 0xC2 0x85 the next round finds 0x85 starting no
        // sequence, which gives \xc2\x85.
        append_escape(out, byte);
        ++i;
    }
    out += '\'';
    return out;
}

std::string quote_text(const std::filesystem::path& path) {
    return quote_text(std::string_view(path.native()));
}

std::string quote_start(std::string_view text) {
    constexpr std::size_t kShownBytes = 120;
    if (text.size() <= kShownBytes) {
        return quote_text(text);
    }
    // The cut may split a character; the bytes left of it then appear as escapes.
    return quote_text(text.substr(0, kShownBytes)) + "... (" + std::to_string(text.size()) +
           " bytes)";
}

}  // namespace terrakiln
