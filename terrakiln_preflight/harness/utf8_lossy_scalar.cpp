// The portable decoder: one character at a time, with whole runs of ASCII skipped a word (or
// an SSE2 register) at a time. Used where AVX2 is unavailable.

#include <array>
#include <cstdint>
#include <cstring>

#include "terrakiln_preflight/harness/utf8_lossy_detail.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace terrakiln_preflight::utf8_detail {

namespace {

// Returns the first byte at or after `p` that is not ASCII, or `end`.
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

std::size_t valid_prefix(const Byte* begin, const Byte* end) {
    const Byte* p = skip_ascii(begin, end);
    while (p != end) {
        const Sequence sequence = scan(p, end);
        if (!sequence.valid) {
            break;
        }
        p = skip_ascii(p + sequence.length, end);
    }
    return static_cast<std::size_t>(p - begin);
}

std::size_t size_bound(const Byte* begin, const Byte* end) {
    const auto size = static_cast<std::size_t>(end - begin);
    constexpr std::uint64_t high_bits = 0x8080808080808080ULL;
    std::size_t high = 0;
    std::size_t at = 0;
    while (size - at >= 8) {
        // Per-byte counts of high bits, summed across the word (by the multiplication) while
        // their total still fits a byte: at most 31 words of 8.
        std::uint64_t counts = 0;
        for (int words = 0; words < 31 && size - at >= 8; ++words, at += 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, begin + at, sizeof word);
            counts += (word & high_bits) >> 7U;
        }
        high += static_cast<std::size_t>((counts * 0x0101010101010101ULL) >> 56U);
    }
    for (; at < size; ++at) {
        high += begin[at] >> 7U;
    }
    return size + 2 * high;
}

void decode(const Byte* p, const Byte* end, std::string& text) {
    StagedOutput out(text);
    while (p != end) {
        // The longest stretch of well-formed text from p, copied in one piece.
        const Byte* q = skip_ascii(p, end);
        Sequence sequence{.length = 0, .valid = true};
        while (q != end) {
            sequence = scan(q, end);
            if (!sequence.valid) {
                break;
            }
            q = skip_ascii(q + sequence.length, end);
        }
        out.append(p, static_cast<std::size_t>(q - p));
        if (q == end) {
            break;
        }
        std::memcpy(out.room(3), "\xEF\xBF\xBD", 3);
        out.commit(3);
        p = q + sequence.length;
    }
    out.flush();
}

constexpr Decoder scalar{.valid_prefix = valid_prefix, .size_bound = size_bound, .decode = decode};

}  // namespace

const Decoder& scalar_decoder() {
    return scalar;
}

}  // namespace terrakiln_preflight::utf8_detail
