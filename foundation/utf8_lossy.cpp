// One character at a time, with whole words of ASCII skipped eight bytes at a time: the suite
// decodes a bake tool's diagnostics and the runner a test's output and names, normally a few
// lines, so nothing here is worth more than plain code.
#include "foundation/utf8_lossy.hpp"

#include <array>
#include <cstdint>
#include <cstring>

#include "foundation/utf8_lossy_detail.hpp"

namespace foundation {

namespace {

using Byte = unsigned char;

// Returns the first byte at or after `p` that is not ASCII, or `end`.
const Byte* skip_ascii(const Byte* p, const Byte* end) {
    constexpr std::uint64_t high_bits = 0x8080808080808080ULL;
    while (end - p >= 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, p, sizeof word);
        if ((word & high_bits) != 0) {
            break;
        }
        p += 8;
    }
    while (p != end && *p < 0x80) {
        ++p;
    }
    return p;
}

// What a byte allows to follow it when it starts a character: the whole length, and the range
// of the second byte. That range is what excludes overlongs, surrogates and values above
// U+10FFFF (the Unicode Standard, table 3-7); every later byte is 80..BF.
struct Lead {
    std::uint8_t length;  // 0: never starts a character (80..C1, F5..FF)
    Byte low;
    Byte high;
};

constexpr std::array<Lead, 256> leads = [] {
    std::array<Lead, 256> table{};
    for (std::size_t b = 0xC2; b <= 0xDF; ++b) {
        table[b] = {.length = 2, .low = 0x80, .high = 0xBF};
    }
    for (std::size_t b = 0xE0; b <= 0xEF; ++b) {
        table[b] = {.length = 3, .low = 0x80, .high = 0xBF};
    }
    for (std::size_t b = 0xF0; b <= 0xF4; ++b) {
        table[b] = {.length = 4, .low = 0x80, .high = 0xBF};
    }
    table[0xE0].low = 0xA0;
    table[0xED].high = 0x9F;
    table[0xF0].low = 0x90;
    table[0xF4].high = 0x8F;
    return table;
}();

// The sequence starting at a non-ASCII byte: either a whole well-formed character, or the
// maximal ill-formed subpart to be replaced by one U+FFFD (at least the first byte).
struct Sequence {
    std::size_t length;
    bool valid;
};

Sequence scan(const Byte* p, const Byte* end) {
    const Lead lead = leads[*p];
    const auto available = static_cast<std::size_t>(end - p);
    if (lead.length == 0 || available < 2 || p[1] < lead.low || p[1] > lead.high) {
        return {.length = 1, .valid = false};
    }
    for (std::size_t i = 2; i < lead.length; ++i) {
        if (i >= available || (p[i] & 0xC0U) != 0x80) {
            return {.length = i, .valid = false};
        }
    }
    return {.length = lead.length, .valid = true};
}

// The first ill-formed sequence at or after `p`, or `end`; `bad` is then its length.
const Byte* next_fault(const Byte* p, const Byte* end, std::size_t& bad) {
    p = skip_ascii(p, end);
    while (p != end) {
        const Sequence sequence = scan(p, end);
        if (!sequence.valid) {
            bad = sequence.length;
            return p;
        }
        p = skip_ascii(p + sequence.length, end);
    }
    return end;
}

}  // namespace

namespace utf8_detail {

std::size_t valid_prefix(std::string_view bytes) {
    const auto* begin = reinterpret_cast<const Byte*>(bytes.data());
    std::size_t bad = 0;
    return static_cast<std::size_t>(next_fault(begin, begin + bytes.size(), bad) - begin);
}

}  // namespace utf8_detail

bool is_valid_utf8(std::string_view bytes) {
    return utf8_detail::valid_prefix(bytes) == bytes.size();
}

std::string decode_utf8_lossy(std::string bytes) {
    const auto* p = reinterpret_cast<const Byte*>(bytes.data());
    const Byte* end = p + bytes.size();
    std::size_t bad = 0;
    const Byte* fault = next_fault(p, end, bad);
    if (fault == end) {
        return bytes;
    }
    std::string text;
    text.reserve(bytes.size() + bytes.size() / 2);
    for (;;) {
        text.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(fault - p));
        if (fault == end) {
            return text;
        }
        text.append("\xEF\xBF\xBD");
        p = fault + bad;
        fault = next_fault(p, end, bad);
    }
}

}  // namespace foundation
