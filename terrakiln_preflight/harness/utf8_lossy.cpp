#include "harness/utf8_lossy.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace terrakiln_preflight {

namespace {

using Byte = unsigned char;

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// Returns the first byte at or after `p` that is not ASCII, or `end`. Runs of ASCII are
// checked 64 bytes at a time, so plain text validates at close to memory speed.
const Byte* skip_ascii(const Byte* p, const Byte* end) {
#if defined(__SSE2__)
    while (end - p >= 64) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48));
        const __m128i any = _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d));
        if (_mm_movemask_epi8(any) != 0) {
            break;
        }
        p += 64;
    }
    while (end - p >= 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        if (const int high_bits = _mm_movemask_epi8(chunk); high_bits != 0) {
            return p + __builtin_ctz(static_cast<unsigned>(high_bits));
        }
        p += 16;
    }
#endif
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

// The sequence starting at a non-ASCII byte: either a whole well-formed character, or the
// maximal ill-formed subpart to be replaced by one U+FFFD (at least the first byte).
struct Sequence {
    std::size_t length;
    bool valid;
};

// Well-formed sequences per the Unicode Standard, table 3-7: the second byte's range depends on
// the lead byte (this excludes overlongs, surrogates and values above U+10FFFF); every later
// byte is 80..BF.
Sequence scan_sequence(const Byte* p, const Byte* end) {
    const Byte lead = *p;
    std::size_t needed = 0;
    Byte low = 0x80;
    Byte high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        needed = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        needed = 3;
        if (lead == 0xE0) {
            low = 0xA0;
        } else if (lead == 0xED) {
            high = 0x9F;
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        needed = 4;
        if (lead == 0xF0) {
            low = 0x90;
        } else if (lead == 0xF4) {
            high = 0x8F;
        }
    } else {
        // 80..C1 and F5..FF never start a character.
        return {.length = 1, .valid = false};
    }
    const auto available = static_cast<std::size_t>(end - p);
    if (available < 2 || p[1] < low || p[1] > high) {
        return {.length = 1, .valid = false};
    }
    for (std::size_t i = 2; i < needed; ++i) {
        if (i >= available || (p[i] & 0xC0) != 0x80) {
            return {.length = i, .valid = false};
        }
    }
    return {.length = needed, .valid = true};
}

// Rebuilds the text from the first ill-formed byte on; everything before it is copied as is.
std::string replace_from(const std::string& bytes, const Byte* first_bad) {
    const auto* begin = reinterpret_cast<const Byte*>(bytes.data());
    const Byte* end = begin + bytes.size();
    std::string text;
    // Enough for the usual case of a few bad bytes; a stream of garbage grows it as needed.
    text.reserve(bytes.size() + bytes.size() / 8 + replacement.size());
    text.append(bytes.data(), static_cast<std::size_t>(first_bad - begin));

    const Byte* p = first_bad;
    while (p != end) {
        // Longest stretch of well-formed text from p, copied in one piece.
        const Byte* q = skip_ascii(p, end);
        Sequence sequence{.length = 0, .valid = true};
        while (q != end) {
            sequence = scan_sequence(q, end);
            if (!sequence.valid) {
                break;
            }
            q = skip_ascii(q + sequence.length, end);
        }
        text.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(q - p));
        if (q == end) {
            break;
        }
        text.append(replacement);
        p = q + sequence.length;
    }
    return text;
}

}  // namespace

std::string decode_utf8_lossy(std::string bytes) {
    const auto* begin = reinterpret_cast<const Byte*>(bytes.data());
    const Byte* end = begin + bytes.size();
    const Byte* p = skip_ascii(begin, end);
    while (p != end) {
        const Sequence sequence = scan_sequence(p, end);
        if (!sequence.valid) {
            return replace_from(bytes, p);
        }
        p = skip_ascii(p + sequence.length, end);
    }
    return bytes;
}

}  // namespace terrakiln_preflight
