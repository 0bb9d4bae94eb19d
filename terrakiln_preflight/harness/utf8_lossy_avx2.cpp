// The AVX2 decoder, chosen at run time on processors that have it; the build itself targets
// plain x86-64, so only the functions in this file use AVX2 instructions.
//
// Validation looks at each byte together with the three before it: the first two bytes of a
// character decide what is ill-formed (overlongs, surrogates, values above U+10FFFF, a lead
// without a continuation, a continuation without a lead), and three nibble-indexed tables turn
// each byte pair into a set of error bits, one per kind of fault, that is empty exactly when the
// pair is acceptable. What the pair cannot see, whether a third or fourth continuation byte is
// expected, comes from the bytes two and three positions back.
//
// Decoding works on the same per-position facts: any byte that is not a continuation starts a
// character or a replacement, and a continuation belongs to the nearest lead before it if that
// lead's acceptable prefix reaches it. So every byte's fate (copied, replaced by U+FFFD, or
// swallowed into the replacement before it) follows from the three bytes on each side of it,
// and 32 bytes are classified at once; only writing the variable-length result is serial.

#include <array>
#include <cstdint>
#include <cstring>

#include "terrakiln_preflight/harness/utf8_lossy_detail.hpp"

#if defined(__x86_64__) && defined(__GNUC__)
#define TERRAKILN_UTF8_AVX2 1
#include <immintrin.h>
#endif

namespace terrakiln_preflight::utf8_detail {

#if defined(TERRAKILN_UTF8_AVX2)

namespace {

// How four lanes are written, for each combination of their fates (copied lanes in the low
// nibble of the index, replaced lanes in the high one): a shuffle that moves the copied bytes
// into place and leaves zeros for the replacements, and the replacement bytes to OR into those
// zeros. Kept together, so one index scaled by 32 finds both.
struct Expansion {
    std::array<Byte, 16> shuffle;
    std::array<Byte, 16> fill;
};

struct Expansions {
    std::array<Expansion, 256> ways;
    std::array<Byte, 256> length;  // bytes written
};

constexpr Expansions expansions = [] {
    Expansions table{};
    for (std::size_t index = 0; index < 256; ++index) {
        Expansion& way = table.ways[index];
        way.shuffle.fill(0x80);  // a set top bit makes the shuffle write zero
        std::size_t out = 0;
        for (std::size_t lane = 0; lane < 4; ++lane) {
            if ((index >> lane & 1U) != 0) {
                way.shuffle[out++] = static_cast<Byte>(lane);
            } else if ((index >> (lane + 4) & 1U) != 0) {
                for (const int b : {0xEF, 0xBF, 0xBD}) {
                    way.fill[out++] = static_cast<Byte>(b);
                }
            }
        }
        table.length[index] = static_cast<Byte>(out);
    }
    return table;
}();

// How eight lanes are written when none is dropped, for each set of replaced lanes: a shuffle of
// a vector whose halves both hold the eight bytes and then EF BF BD, so either half of the
// result (up to 24 bytes) can take any of them.
constexpr std::size_t replacement_at = 8;

constexpr std::array<std::array<Byte, 32>, 256> octets = [] {
    std::array<std::array<Byte, 32>, 256> table{};
    for (std::size_t replaced = 0; replaced < 256; ++replaced) {
        std::array<Byte, 32>& shuffle = table[replaced];
        shuffle.fill(0x80);
        std::size_t out = 0;
        for (std::size_t lane = 0; lane < 8; ++lane) {
            if ((replaced >> lane & 1U) == 0) {
                shuffle[out++] = static_cast<Byte>(lane);
            } else {
                for (std::size_t k = 0; k < 3; ++k) {
                    shuffle[out++] = static_cast<Byte>(replacement_at + k);
                }
            }
        }
    }
    return table;
}();

// Everything up to the pop below is compiled for AVX2. It holds only this file's own functions,
// with internal linkage, and uses no library templates, so no AVX2 copy of a shared inline
// function can end up in the program for other code to call on a processor without it.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,popcnt"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,popcnt")
#endif

constexpr std::size_t lanes = 32;

using Vector = __m256i;

[[gnu::always_inline]] inline Vector load(const Byte* p) {
    return _mm256_loadu_si256(reinterpret_cast<const Vector*>(p));
}
// `byte` in every lane. GCC builds such constants in place (movabs, vmovq, vpbroadcastq) at
// every use, even inside loops; passed through an empty asm statement, the value is opaque to
// it, so it is computed once, hoisted out of the loop and kept in a register.
template <int byte>
[[gnu::always_inline]] inline Vector splat() {
    Vector value = _mm256_set1_epi8(static_cast<char>(byte));
    asm("" : "+x"(value));
    return value;
}

// A 16-entry table repeated in both halves, as _mm256_shuffle_epi8 looks up per half.
[[gnu::always_inline]] inline Vector table(int e0, int e1, int e2, int e3, int e4, int e5, int e6,
                                           int e7, int e8, int e9, int e10, int e11, int e12,
                                           int e13, int e14, int e15) {
    const __m128i half = _mm_setr_epi8(
        static_cast<char>(e0), static_cast<char>(e1), static_cast<char>(e2), static_cast<char>(e3),
        static_cast<char>(e4), static_cast<char>(e5), static_cast<char>(e6), static_cast<char>(e7),
        static_cast<char>(e8), static_cast<char>(e9), static_cast<char>(e10),
        static_cast<char>(e11), static_cast<char>(e12), static_cast<char>(e13),
        static_cast<char>(e14), static_cast<char>(e15));
    return _mm256_broadcastsi128_si256(half);
}

[[gnu::always_inline]] inline Vector high_nibbles(Vector v) {
    return _mm256_and_si256(_mm256_srli_epi16(v, 4), splat<0x0F>());
}
[[gnu::always_inline]] inline Vector low_nibbles(Vector v) {
    return _mm256_and_si256(v, splat<0x0F>());
}

// 80..BF are the bytes below C0 when read as signed: -128..-65.
[[gnu::always_inline]] inline Vector is_continuation(Vector v) {
    return _mm256_cmpgt_epi8(splat<-64>(), v);
}

// Error bits for a byte pair (first, second). Each names one way the pair can be ill-formed;
// the three tables each hold, for their nibble, the bits that nibble does not rule out, so the
// AND of the three lookups holds the faults that every part of the pair agrees on.
constexpr int too_short = 1 << 0;          // lead, then no continuation
constexpr int too_long = 1 << 1;           // ASCII, then a continuation
constexpr int overlong_3 = 1 << 2;         // E0, then 80..9F
constexpr int too_large = 1 << 3;          // F4..FF, then 90..BF
constexpr int surrogate = 1 << 4;          // ED, then A0..BF
constexpr int overlong_2 = 1 << 5;         // C0 or C1, then a continuation
constexpr int f_then_8x = 1 << 6;          // F0 (overlong) or F5..FF (too large), then 80..8F
constexpr int two_continuations = 1 << 7;  // fine only inside a three- or four-byte character
constexpr int carry = too_short | too_long | two_continuations;  // decided by the high nibbles

[[gnu::always_inline]] inline Vector pair_errors(Vector first, Vector second) {
    const Vector first_high =
        table(too_long, too_long, too_long, too_long, too_long, too_long, too_long, too_long,
              two_continuations, two_continuations, two_continuations, two_continuations,
              too_short | overlong_2, too_short, too_short | overlong_3 | surrogate,
              too_short | too_large | f_then_8x);
    const Vector first_low = table(
        carry | overlong_2 | overlong_3 | f_then_8x, carry | overlong_2, carry, carry,
        carry | too_large, carry | too_large | f_then_8x, carry | too_large | f_then_8x,
        carry | too_large | f_then_8x, carry | too_large | f_then_8x, carry | too_large | f_then_8x,
        carry | too_large | f_then_8x, carry | too_large | f_then_8x, carry | too_large | f_then_8x,
        carry | too_large | f_then_8x | surrogate, carry | too_large | f_then_8x,
        carry | too_large | f_then_8x);
    constexpr int continuation = too_long | two_continuations | overlong_2;
    const Vector second_high =
        table(too_short, too_short, too_short, too_short, too_short, too_short, too_short,
              too_short, continuation | overlong_3 | f_then_8x,
              continuation | overlong_3 | too_large, continuation | surrogate | too_large,
              continuation | surrogate | too_large, too_short, too_short, too_short, too_short);
    return _mm256_and_si256(_mm256_and_si256(_mm256_shuffle_epi8(first_high, high_nibbles(first)),
                                             _mm256_shuffle_epi8(first_low, low_nibbles(first))),
                            _mm256_shuffle_epi8(second_high, high_nibbles(second)));
}

// --- validation ---------------------------------------------------------------------------------

// `block` shifted towards later lanes by `count` bytes, the gap filled from the end of `previous`.
template <int count>
[[gnu::always_inline]] inline Vector shifted(Vector block, Vector previous) {
    return _mm256_alignr_epi8(block, _mm256_permute2x128_si256(previous, block, 0x21), 16 - count);
}

// Non-zero where `block` (following `previous`) holds an ill-formed byte.
[[gnu::always_inline]] inline Vector block_errors(Vector block, Vector previous) {
    const Vector back1 = shifted<1>(block, previous);
    const Vector back2 = shifted<2>(block, previous);
    const Vector back3 = shifted<3>(block, previous);
    // Top bit set where a lead two or three bytes back wants this byte to be a continuation;
    // it cancels the two_continuations bit exactly where that bit is expected.
    const Vector third = _mm256_subs_epu8(back2, splat<0xE0 - 0x80>());
    const Vector fourth = _mm256_subs_epu8(back3, splat<0xF0 - 0x80>());
    const Vector expected = _mm256_and_si256(_mm256_or_si256(third, fourth), splat<0x80>());
    return _mm256_xor_si256(pair_errors(back1, block), expected);
}

// Non-zero where a character starting in the last three bytes needs bytes beyond them.
[[gnu::always_inline]] inline Vector unfinished(Vector block) {
    const Vector limits =
        _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                         -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, static_cast<char>(0xF0 - 1),
                         static_cast<char>(0xE0 - 1), static_cast<char>(0xC0 - 1));
    return _mm256_subs_epu8(block, limits);
}

[[gnu::always_inline]] inline bool any(Vector v) {
    return _mm256_testz_si256(v, v) == 0;
}

// Where decoding restarts when the block at `at` holds a fault: the last byte before it that is
// not a continuation, if there is one within three bytes, since the character it starts may be
// the unfinished one. Everything before is whole characters: no earlier block held a fault.
std::size_t restart(const Byte* begin, std::size_t at) {
    for (std::size_t back = 1; back <= 3 && back <= at; ++back) {
        if ((begin[at - back] & 0xC0U) != 0x80) {
            return at - back;
        }
    }
    return at;
}

std::size_t valid_prefix(const Byte* begin, const Byte* end) {
    const auto size = static_cast<std::size_t>(end - begin);
    Vector previous = _mm256_setzero_si256();
    Vector pending = _mm256_setzero_si256();  // unfinished() of the previous block
    // One step: false when the block at `at` holds a fault.
    const auto check = [&](Vector block) {
        // An unfinished character at the end of the previous block is a fault only if this
        // block is all ASCII; otherwise block_errors sees whether its continuations follow.
        Vector errors = pending;
        pending = _mm256_setzero_si256();
        if (_mm256_movemask_epi8(block) != 0) {
            errors = block_errors(block, previous);
            pending = unfinished(block);
        }
        previous = block;
        return !any(errors);
    };
    std::size_t at = 0;
    for (; size - at >= lanes; at += lanes) {
        if (!check(load(begin + at))) {
            return restart(begin, at);
        }
    }
    if (at != size) {
        // Zero bytes after the end read as ASCII, so a character cut off by the end shows up
        // as a lead without its continuation.
        alignas(lanes) Byte tail[lanes] = {};
        std::memcpy(tail, begin + at, size - at);
        if (!check(load(tail))) {
            return restart(begin, at);
        }
    }
    return any(pending) ? restart(begin, size) : size;
}

// --- decoding -----------------------------------------------------------------------------------

// For a character starting at each lane, given the three bytes after it: how far its acceptable
// prefix reaches, and whether it is whole, packed as bits so that one shift of the vector moves
// each fact onto the lane it concerns.
constexpr int owns_next = 0x01;         // its prefix reaches the next byte
constexpr int owns_second_next = 0x02;  // ... the byte after that
constexpr int owns_third_next = 0x04;   // ... and the one after that
constexpr int whole_shift = 4;          // the same three bits again, set if the character is whole

struct Reach {
    Vector bits;   // the packed facts above
    Vector whole;  // all-ones where a whole multi-byte character starts
};

[[gnu::always_inline]] inline Reach reach(Vector b0, Vector b1, Vector b2, Vector b3) {
    // How far a lead's character reaches, by its high nibble: C and D one byte further, E two,
    // F three; anything else starts no multi-byte character.
    const Vector span = _mm256_shuffle_epi8(
        table(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, owns_next, owns_next,
              owns_next | owns_second_next, owns_next | owns_second_next | owns_third_next),
        high_nibbles(b0));
    const Vector second_fits = _mm256_cmpeq_epi8(pair_errors(b0, b1), _mm256_setzero_si256());
    // The part of the span its bytes bear out: the second byte must fit the lead, each later
    // one must be a continuation.
    const Vector later = _mm256_and_si256(
        is_continuation(b2),
        _mm256_or_si256(splat<owns_second_next>(),
                        _mm256_and_si256(is_continuation(b3), splat<owns_third_next>())));
    const Vector owned = _mm256_and_si256(_mm256_and_si256(span, second_fits),
                                          _mm256_or_si256(later, splat<owns_next>()));
    const Vector whole = _mm256_andnot_si256(_mm256_cmpeq_epi8(owned, _mm256_setzero_si256()),
                                             _mm256_cmpeq_epi8(owned, span));
    const Vector owned_whole =
        _mm256_slli_epi16(_mm256_and_si256(owned, whole), whole_shift);  // stays within bytes
    return {.bits = _mm256_or_si256(owned, owned_whole), .whole = whole};
}

// The fate of each byte of a block, one bit per lane.
struct Fates {
    unsigned copied;    // part of a well-formed character
    unsigned replaced;  // starts an ill-formed subpart, written as U+FFFD
    // Any other byte continues the ill-formed subpart before it and is dropped.
};

// Bytes from each block's start that must be readable: the block, the three bytes that decide
// its last characters, and the 16-byte loads that write its last lanes.
constexpr std::size_t readable = 3 * lanes / 2;

// Calls `visit(bytes, lane0, count, fates)` for each block of up to 32 bytes of [begin, end), in
// order; `bytes` holds the block, and lanes from `count` on are neither copied nor replaced.
template <class Visit>
[[gnu::always_inline]] inline void for_each_block(const Byte* begin, const Byte* end, Visit visit) {
    // Reach of the previous block's lanes; none before `begin`, a character boundary.
    Vector previous = _mm256_setzero_si256();
    const auto step = [&previous, &visit](const Byte* lane0, std::size_t count) {
        const unsigned in_block = count == lanes ? ~0U : (1U << count) - 1;
        const Vector here = load(lane0);
        if (_mm256_movemask_epi8(here) == 0) {
            previous = _mm256_setzero_si256();
            visit(here, lane0, count, Fates{.copied = in_block, .replaced = 0});
            return;
        }
        const Reach from_here = reach(here, load(lane0 + 1), load(lane0 + 2), load(lane0 + 3));
        // What the leads one, two and three bytes back say about each lane: at most one of them
        // reaches it, as a prefix never runs past another lead.
        const Vector back1 = shifted<1>(from_here.bits, previous);
        const Vector back2 = shifted<2>(from_here.bits, previous);
        const Vector back3 = shifted<3>(from_here.bits, previous);
        previous = from_here.bits;
        // Each lane keeps the two bits (reached, whole) its own distance selects, moved to bits
        // 0 and 4; the shifts stay within bytes, as the masks clear the bits they would carry out.
        const Vector owner = _mm256_or_si256(
            _mm256_or_si256(
                _mm256_and_si256(back1, splat<owns_next * 0x11>()),
                _mm256_srli_epi16(_mm256_and_si256(back2, splat<owns_second_next * 0x11>()), 1)),
            _mm256_srli_epi16(_mm256_and_si256(back3, splat<owns_third_next * 0x11>()), 2));
        // Shifted within 16-bit lanes, bit 0 and bit 4 of each byte land on its top bit.
        const auto owned = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_slli_epi16(owner, 7)));
        const auto owner_whole =
            static_cast<unsigned>(_mm256_movemask_epi8(_mm256_slli_epi16(owner, 3)));
        const auto ascii = ~static_cast<unsigned>(_mm256_movemask_epi8(here));
        const auto whole = static_cast<unsigned>(_mm256_movemask_epi8(from_here.whole));
        const unsigned copied = (ascii | whole | owner_whole) & in_block;
        const unsigned replaced = ~(copied | owned) & in_block;
        visit(here, lane0, count, Fates{.copied = copied, .replaced = replaced});
    };
    const auto size = static_cast<std::size_t>(end - begin);
    std::size_t at = 0;
    for (; size - at >= readable; at += lanes) {
        step(begin + at, lanes);
    }
    // The rest, less than `readable`, from a zero-padded copy: zeros read as ASCII and end a
    // character just as the end of the text does.
    if (at != size) {
        alignas(lanes) Byte window[readable + lanes] = {};
        std::memcpy(window, begin + at, size - at);
        for (std::size_t in = 0; at + in < size; in += lanes) {
            step(window + in, size - at - in < lanes ? size - at - in : lanes);
        }
    }
}

std::size_t size_bound(const Byte* begin, const Byte* end) {
    const auto size = static_cast<std::size_t>(end - begin);
    std::size_t high = 0;
    std::size_t at = 0;
    for (; size - at >= lanes; at += lanes) {
        high += static_cast<std::size_t>(
            __builtin_popcount(static_cast<unsigned>(_mm256_movemask_epi8(load(begin + at)))));
    }
    for (; at < size; ++at) {
        high += begin[at] >> 7U;
    }
    return size + 2 * high;
}

// Moves nibble i of `bits` to the low half of byte i.
[[gnu::always_inline]] inline std::uint64_t nibbles_to_bytes(unsigned bits) {
    std::uint64_t spread = bits;
    spread = (spread | spread << 16U) & 0x0000FFFF0000FFFFULL;
    spread = (spread | spread << 8U) & 0x00FF00FF00FF00FFULL;
    return (spread | spread << 4U) & 0x0F0F0F0F0F0F0F0FULL;
}

void decode(const Byte* begin, const Byte* end, std::string& text) {
    StagedOutput out(text);
    for_each_block(
        begin, end, [&out](Vector bytes, const Byte* lane0, std::size_t count, Fates fates) {
            char* const start = out.room(lanes * 3 + 16);
            if (fates.copied == ~0U) {
                _mm256_storeu_si256(reinterpret_cast<Vector*>(start), bytes);
                out.commit(lanes);
                return;
            }
            char* cursor = start;
            if (count == lanes && (fates.copied | fates.replaced) == ~0U) {
                // The usual case in garbage: eight lanes at a time, each step storing 32 bytes and
                // advancing by at most 24; later steps overwrite what an earlier one wrote beyond.
                const Vector replacement = _mm256_set1_epi32(0x00BDBFEF);
                for (std::size_t octet = 0; octet < lanes / 8; ++octet) {
                    const unsigned replaced = fates.replaced >> (8 * octet) & 0xFFU;
                    const Vector source = _mm256_blend_epi32(
                        _mm256_broadcastsi128_si256(
                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(lane0 + 8 * octet))),
                        replacement, 0x44);
                    const Vector written = _mm256_shuffle_epi8(
                        source, _mm256_loadu_si256(
                                    reinterpret_cast<const Vector*>(octets[replaced].data())));
                    _mm256_storeu_si256(reinterpret_cast<Vector*>(cursor), written);
                    cursor += 8 + 2 * __builtin_popcount(replaced);
                }
                out.commit(static_cast<std::size_t>(cursor - start));
                return;
            }
            // Four lanes at a time; each step stores 16 bytes and advances by at most 12, so later
            // steps overwrite what an earlier one wrote beyond its length.
            std::uint64_t indices =
                nibbles_to_bytes(fates.copied) | nibbles_to_bytes(fates.replaced) << 4U;
            for (std::size_t quad = 0; quad < lanes / 4; ++quad, indices >>= 8U) {
                const auto index = static_cast<Byte>(indices);
                const Expansion& way = expansions.ways[index];
                const __m128i source =
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(lane0 + 4 * quad));
                const __m128i written = _mm_or_si128(
                    _mm_shuffle_epi8(source, _mm_loadu_si128(reinterpret_cast<const __m128i*>(
                                                 way.shuffle.data()))),
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(way.fill.data())));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(cursor), written);
                cursor += expansions.length[index];
            }
            out.commit(static_cast<std::size_t>(cursor - start));
        });
    out.flush();
}

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

constexpr Decoder avx2{.valid_prefix = valid_prefix, .size_bound = size_bound, .decode = decode};

}  // namespace

const Decoder* avx2_decoder() {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt")) {
        return &avx2;
    }
    return nullptr;
}

#else

const Decoder* avx2_decoder() {
    return nullptr;
}

#endif

}  // namespace terrakiln_preflight::utf8_detail
