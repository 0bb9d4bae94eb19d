// The AVX-512 decoder (with VBMI and VBMI2), chosen at run time on processors that have it; the
// build itself targets plain x86-64, so only the functions in this file use those instructions.
//
// Each 64-byte block is classified with one bit per byte in general-purpose registers, where a
// shift moves a fact from a lead onto the bytes after it for free. A byte is a lead if it is
// C0..FF; its second byte fits if it lies in the range the lead allows (two 64-entry tables,
// indexed by the lead's low six bits, hold the range, and shut out C0, C1 and F5..FF), and each
// later byte must be a continuation. That gives, for each lead, how far its acceptable prefix
// reaches and whether it is whole; a byte is then copied if it is ASCII, a whole lead or reached
// by one, swallowed if a broken lead reaches it, and otherwise starts a replacement. The block's
// first three bytes may be reached from the previous block, so those bits carry over.
//
// Writing the variable-length result takes three 21-byte steps and a last byte: one permute
// spreads 21 bytes over 63 slots, three per byte, with EF BF BD in every slot but the first of
// each copied byte, and a compress keeps the first slot of copied bytes and all three of
// replaced ones. Validation needs no byte's fate, only whether a block has a fault, and uses
// the AVX2 decoder's byte-pair tables on 64 bytes at a time.

#include <array>
#include <cstdint>
#include <cstring>

#include "terrakiln_preflight/harness/utf8_lossy_detail.hpp"

#if defined(__x86_64__) && defined(__GNUC__)
#define TERRAKILN_UTF8_AVX512 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace terrakiln_preflight::utf8_detail {

#if defined(TERRAKILN_UTF8_AVX512)

namespace {

constexpr std::size_t lanes = 64;
// Bytes from each block's start that must be readable: the block and the three bytes after it,
// which decide whether its last characters are whole.
constexpr std::size_t readable = lanes + 3;
// Most a block writes, counting the bytes each full-width store writes past its length.
constexpr std::size_t block_room = 256;

// The range of the second byte for each lead C0..FF, by its low six bits; an empty range for
// bytes that never start a character.
struct SecondByte {
    alignas(64) Byte low[lanes];
    alignas(64) Byte high[lanes];
};

constexpr SecondByte second_byte = [] {
    SecondByte table{};
    for (std::size_t index = 0; index < lanes; ++index) {
        const std::size_t lead = 0xC0 + index;
        const bool starts = (lead >= 0xC2 && lead <= 0xF4);
        table.low[index] = starts ? 0x80 : 0xFF;
        table.high[index] = starts ? 0xBF : 0x00;
    }
    table.low[0xE0 - 0xC0] = 0xA0;   // below: overlong
    table.high[0xED - 0xC0] = 0x9F;  // above: surrogates
    table.low[0xF0 - 0xC0] = 0x90;   // below: overlong
    table.high[0xF4 - 0xC0] = 0x8F;  // above: beyond U+10FFFF
    return table;
}();

// One 21-byte step of writing: which byte of the block each of the 63 slots holds, which fates
// keep the slot (copied or replaced for a byte's first slot, replaced for the other two), and the
// replacement's bytes in the same slots.
constexpr std::size_t step_lanes = 21;
constexpr std::size_t steps = lanes / step_lanes;
constexpr std::uint64_t first_slots = 0x1249249249249249ULL;  // bits 0, 3, ..., 60
constexpr int copied_code = 1;
constexpr int replaced_code = 2;

struct Spreads {
    alignas(64) Byte index[steps][lanes];
    alignas(64) Byte keeps[lanes];
    alignas(64) Byte replacement[lanes];
};

constexpr Spreads spreads = [] {
    Spreads table{};
    for (std::size_t step = 0; step < steps; ++step) {
        for (std::size_t slot = 0; slot < lanes; ++slot) {
            table.index[step][slot] = static_cast<Byte>(step * step_lanes + slot / 3 % step_lanes);
        }
    }
    for (std::size_t slot = 0; slot < steps * step_lanes; ++slot) {
        constexpr Byte replacement[3] = {0xEF, 0xBF, 0xBD};
        table.replacement[slot] = replacement[slot % 3];
        table.keeps[slot] = slot % 3 == 0 ? copied_code | replaced_code : replaced_code;
    }
    return table;
}();

// Everything up to the pop below is compiled for AVX-512. It holds only this file's own
// functions, with internal linkage, and uses no library templates, so no AVX-512 copy of a shared
// inline function can end up in the program for other code to call on a processor without it.
#if defined(__clang__)
#pragma clang attribute push(                                                                    \
    __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt"))), \
    apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt")
#endif

using Vector = __m512i;
using Mask = std::uint64_t;

[[gnu::always_inline]] inline Vector load(const void* p) {
    return _mm512_loadu_si512(p);
}

// `byte` in every lane, kept opaque to the compiler so that it is built once, outside the loop,
// rather than rebuilt in place at every use.
template <int byte>
[[gnu::always_inline]] inline Vector splat() {
    Vector value = _mm512_set1_epi8(static_cast<char>(byte));
    asm("" : "+v"(value));
    return value;
}

// Byte `index[i]` of `table` in lane i. Written with an all-ones mask only because GCC's unmasked
// form warns about its own placeholder operand; so are the other masked forms given all-ones.
[[gnu::always_inline]] inline Vector permute(Vector index, Vector table) {
    return _mm512_maskz_permutexvar_epi8(~std::uint64_t{0}, index, table);
}

// The fate of each byte of a block, one bit per lane.
struct Fates {
    Mask copied;    // part of a well-formed character
    Mask replaced;  // starts an ill-formed subpart, written as U+FFFD
    // Any other byte continues the ill-formed subpart before it and is dropped.
};

// Classifies consecutive blocks, carrying what the leads at the end of one say about the first
// bytes of the next.
class Classifier {
  public:
    // A block of ASCII: nothing before it can reach into it, and nothing in it reaches on.
    void ascii() {
        carried_reach_ = 0;
        carried_whole_ = 0;
    }

    // `lane0` holds `block`, and `readable` bytes from it may be read; lanes outside `in_block`
    // are neither copied nor replaced.
    [[gnu::always_inline]] Fates classify(const Byte* lane0, Vector block, Mask in_block) {
        const Vector next1 = load(lane0 + 1);
        const Vector next3 = load(lane0 + 3);
        // 80..BF are the bytes below C0 when read as signed: -128..-65.
        const Mask high = _mm512_movepi8_mask(block);
        const Mask continuation = _mm512_cmplt_epi8_mask(block, splat<-64>());
        const Mask continuation3 = _mm512_cmplt_epi8_mask(next3, splat<-64>());
        const Mask lead = high & ~continuation;
        const Mask three = _mm512_cmpge_epu8_mask(block, splat<0xE0>());
        const Mask four = _mm512_cmpge_epu8_mask(block, splat<0xF0>());
        const Vector low = permute(block, load(second_byte.low));
        const Vector high_end = permute(block, load(second_byte.high));
        // How far each lead's acceptable prefix reaches: one, two or three bytes on.
        const Mask reach1 = _mm512_mask_cmple_epu8_mask(
            _mm512_mask_cmpge_epu8_mask(lead, next1, low), next1, high_end);
        const Mask continuation2 = continuation3 << 1U | (continuation >> 2U & 1U);
        const Mask reach2 = reach1 & three & continuation2;
        const Mask reach3 = reach2 & four & continuation3;
        const Mask whole = (reach1 & ~three) | (reach2 & ~four) | reach3;
        const Mask whole3 = whole & three;
        const Mask whole4 = whole & four;
        const Mask reached = reach1 << 1U | reach2 << 2U | reach3 << 3U | carried_reach_;
        const Mask reached_whole = whole << 1U | whole3 << 2U | whole4 << 3U | carried_whole_;
        carried_reach_ = reach1 >> 63U | reach2 >> 62U | reach3 >> 61U;
        carried_whole_ = whole >> 63U | whole3 >> 62U | whole4 >> 61U;
        const Mask copied = (~high | whole | reached_whole) & in_block;
        return {.copied = copied, .replaced = ~(copied | reached) & in_block};
    }

  private:
    Mask carried_reach_ = 0;  // bytes of this block reached by a lead before it
    Mask carried_whole_ = 0;  // ... by a whole one
};

[[gnu::always_inline]] inline Mask lanes_below(std::size_t count) {
    return count >= lanes ? ~Mask{0} : (Mask{1} << count) - 1;
}

// Calls `visit(lane0, block, in_block, count)` for each block of up to 64 bytes of [begin, end)
// in order, until it returns false; lanes from `count` on hold zeros. Returns the offset of the
// block it stopped at, or the size.
template <class Visit>
[[gnu::always_inline]] inline std::size_t for_each_block(const Byte* begin, const Byte* end,
                                                         Visit visit) {
    const auto size = static_cast<std::size_t>(end - begin);
    std::size_t at = 0;
    for (; size - at >= readable; at += lanes) {
        if (!visit(begin + at, load(begin + at), ~Mask{0}, lanes)) {
            return at;
        }
    }
    // The rest, less than `readable`, from a zero-padded copy: zeros read as ASCII and end a
    // character just as the end of the text does.
    if (at != size) {
        alignas(lanes) Byte window[lanes + readable] = {};  // two blocks
        std::memcpy(window, begin + at, size - at);
        for (std::size_t in = 0; at + in < size; in += lanes) {
            const std::size_t count = size - at - in < lanes ? size - at - in : lanes;
            if (!visit(window + in, load(window + in), lanes_below(count), count)) {
                return at + in;
            }
        }
    }
    return size;
}

// --- validation ---------------------------------------------------------------------------------
//
// Finding whether a block is well formed takes less than finding every byte's fate, so it is
// done as in the AVX2 decoder: each byte pair turned into error bits by three nibble-indexed
// tables, with what the pair cannot see taken from the bytes two and three back.

constexpr int too_short = 1 << 0;          // lead, then no continuation
constexpr int too_long = 1 << 1;           // ASCII, then a continuation
constexpr int overlong_3 = 1 << 2;         // E0, then 80..9F
constexpr int too_large = 1 << 3;          // F4..FF, then 90..BF
constexpr int surrogate = 1 << 4;          // ED, then A0..BF
constexpr int overlong_2 = 1 << 5;         // C0 or C1, then a continuation
constexpr int f_then_8x = 1 << 6;          // F0 (overlong) or F5..FF (too large), then 80..8F
constexpr int two_continuations = 1 << 7;  // fine only inside a three- or four-byte character
constexpr int carry = too_short | too_long | two_continuations;  // decided by the high nibbles
constexpr int continuation_bits = too_long | two_continuations | overlong_2;

// Each table holds, for its nibble, the error bits that nibble does not rule out.
struct PairTables {
    std::array<Byte, 16> first_high;
    std::array<Byte, 16> first_low;
    std::array<Byte, 16> second_high;
};

constexpr PairTables pair_tables = [] {
    PairTables t{};
    for (std::size_t n = 0; n < 8; ++n) {
        t.first_high[n] = too_long;
        t.second_high[n] = too_short;
    }
    for (std::size_t n = 8; n < 12; ++n) {
        t.first_high[n] = two_continuations;
    }
    t.first_high[0xC] = too_short | overlong_2;
    t.first_high[0xD] = too_short;
    t.first_high[0xE] = too_short | overlong_3 | surrogate;
    t.first_high[0xF] = too_short | too_large | f_then_8x;
    for (std::size_t n = 0; n < 16; ++n) {
        t.first_low[n] = static_cast<Byte>(carry | (n >= 4 ? too_large : 0) |
                                           (n >= 5 || n == 0 ? f_then_8x : 0));
    }
    t.first_low[0x0] |= overlong_2 | overlong_3;
    t.first_low[0x1] |= overlong_2;
    t.first_low[0xD] |= surrogate;
    t.second_high[0x8] = continuation_bits | overlong_3 | f_then_8x;
    t.second_high[0x9] = continuation_bits | overlong_3 | too_large;
    t.second_high[0xA] = continuation_bits | surrogate | too_large;
    t.second_high[0xB] = continuation_bits | surrogate | too_large;
    for (std::size_t n = 0xC; n < 16; ++n) {
        t.second_high[n] = too_short;
    }
    return t;
}();

// Subtracted from a block with saturation, non-zero where a character starting in the last
// three bytes needs bytes beyond them.
struct Limits {
    alignas(64) Byte unfinished[lanes];
};

constexpr Limits limits = [] {
    Limits l{};
    for (Byte& b : l.unfinished) {
        b = 0xFF;
    }
    l.unfinished[lanes - 3] = 0xF0 - 1;
    l.unfinished[lanes - 2] = 0xE0 - 1;
    l.unfinished[lanes - 1] = 0xC0 - 1;
    return l;
}();

// A 16-entry table repeated in every 128-bit lane, as the byte shuffle looks up per lane.
[[gnu::always_inline]] inline Vector table(const std::array<Byte, 16>& entries) {
    return _mm512_maskz_broadcast_i32x4(
        0xFFFF, _mm_loadu_si128(reinterpret_cast<const __m128i*>(entries.data())));
}

[[gnu::always_inline]] inline Vector pair_errors(Vector first, Vector second) {
    const Vector low_nibble = splat<0x0F>();
    const Vector first_high = _mm512_and_si512(_mm512_maskz_srli_epi16(~0U, first, 4), low_nibble);
    const Vector first_low = _mm512_and_si512(first, low_nibble);
    const Vector second_high =
        _mm512_and_si512(_mm512_maskz_srli_epi16(~0U, second, 4), low_nibble);
    return _mm512_and_si512(
        _mm512_and_si512(_mm512_shuffle_epi8(table(pair_tables.first_high), first_high),
                         _mm512_shuffle_epi8(table(pair_tables.first_low), first_low)),
        _mm512_shuffle_epi8(table(pair_tables.second_high), second_high));
}

// `block` shifted towards later lanes by `count` bytes, the gap filled from the end of `previous`.
template <int count>
[[gnu::always_inline]] inline Vector shifted(Vector block, Vector previous) {
    return _mm512_alignr_epi8(block, _mm512_maskz_alignr_epi64(0xFF, block, previous, 6),
                              16 - count);
}

// Non-zero where `block` (following `previous`) holds an ill-formed byte.
[[gnu::always_inline]] inline Vector block_errors(Vector block, Vector previous) {
    // Top bit set where a lead two or three bytes back wants this byte to be a continuation; it
    // cancels the two_continuations bit exactly where that bit is expected.
    const Vector third = _mm512_subs_epu8(shifted<2>(block, previous), splat<0xE0 - 0x80>());
    const Vector fourth = _mm512_subs_epu8(shifted<3>(block, previous), splat<0xF0 - 0x80>());
    const Vector expected = _mm512_and_si512(_mm512_or_si512(third, fourth), splat<0x80>());
    return _mm512_xor_si512(pair_errors(shifted<1>(block, previous), block), expected);
}

[[gnu::always_inline]] inline bool any(Vector v) {
    return _mm512_test_epi8_mask(v, v) != 0;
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
    Vector previous = _mm512_setzero_si512();
    Vector pending = _mm512_setzero_si512();  // unfinished characters at the end of `previous`
    // One step: false when `block` holds a fault.
    const auto check = [&](Vector block) __attribute__((always_inline)) {
        // An unfinished character at the end of the previous block is a fault only if this
        // block is all ASCII; otherwise block_errors sees whether its continuations follow.
        Vector errors = pending;
        pending = _mm512_setzero_si512();
        if (_mm512_movepi8_mask(block) != 0) {
            errors = block_errors(block, previous);
            pending = _mm512_subs_epu8(block, load(limits.unfinished));
        }
        previous = block;
        return !any(errors);
    };
    // Runs of ASCII, most of most text, are let through four blocks to a test. Reading them in
    // 32-byte halves keeps up with memory better than whole 64-byte loads do on AMD's Zen 4.
    constexpr std::size_t group = 4;
    std::size_t at = 0;
    for (; size - at >= group * lanes; at += group * lanes) {
        const Byte* const first = begin + at;
        __m256i ascii = _mm256_setzero_si256();
        for (std::size_t half = 0; half < 2 * group; ++half) {
            ascii = _mm256_or_si256(
                ascii,
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(first + half * lanes / 2)));
        }
        if (_mm256_movemask_epi8(ascii) == 0) {
            if (any(pending)) {
                return restart(begin, at);
            }
            previous = _mm512_setzero_si512();  // as good as any ASCII
            continue;
        }
        for (std::size_t k = 0; k < group; ++k) {
            if (!check(load(first + k * lanes))) {
                return restart(begin, at + k * lanes);
            }
        }
    }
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

// Writes the decoding of a block whose fates are not all "copied" at `out`, returning its length.
[[gnu::always_inline]] inline std::size_t write_block(const Byte* lane0, Vector block, Fates fates,
                                                      char* out) {
    // Each lane's fate as a byte, to be spread over the slots like the bytes themselves; and the
    // block with replaced bytes already turned into the replacement's first byte, so that every
    // first slot comes from the block and every other slot from the replacement.
    const Vector codes =
        _mm512_mask_mov_epi8(_mm512_maskz_mov_epi8(fates.copied, splat<copied_code>()),
                             fates.replaced, splat<replaced_code>());
    const Vector firsts = _mm512_mask_mov_epi8(block, fates.replaced, splat<0xEF>());
    const Vector replacement = load(spreads.replacement);
    const Vector keeps = load(spreads.keeps);
    char* cursor = out;
    for (const auto& step_index : spreads.index) {
        const Vector index = load(step_index);
        const Mask kept = _mm512_test_epi8_mask(permute(index, codes), keeps);
        const Vector spread = _mm512_mask_permutexvar_epi8(replacement, first_slots, index, firsts);
        _mm512_storeu_si512(cursor, _mm512_maskz_compress_epi8(kept, spread));
        cursor += _mm_popcnt_u64(kept);
    }
    // The last byte, left over from three steps of 21.
    // Without a branch, which random input would mispredict every other block.
    const auto copied_last = static_cast<std::uint32_t>(fates.copied >> 63U);
    const auto replaced_last = static_cast<std::uint32_t>(fates.replaced >> 63U);
    const std::uint32_t last =
        (lane0[lanes - 1] & (0U - copied_last)) | (0xBDBFEFU & (0U - replaced_last));
    std::memcpy(cursor, &last, sizeof last);
    cursor += copied_last + 3 * replaced_last;
    return static_cast<std::size_t>(cursor - out);
}

std::size_t size_bound(const Byte* begin, const Byte* end) {
    // Counting the bytes that are not ASCII would take a pass over the input; the reserve this
    // bounds is only address space until written.
    return 3 * static_cast<std::size_t>(end - begin);
}

void decode(const Byte* begin, const Byte* end, std::string& text) {
    StagedOutput out(text);
    Classifier classifier;
    for_each_block(
        begin, end,
        [&](const Byte* lane0, Vector block, Mask in_block, std::size_t count)
            __attribute__((always_inline)) {
                char* const start = out.room(block_room);
                if (_mm512_movepi8_mask(block) == 0) {
                    classifier.ascii();
                    _mm512_storeu_si512(start, block);
                    out.commit(count);
                    return true;
                }
                const Fates fates = classifier.classify(lane0, block, in_block);
                if (fates.copied == ~Mask{0}) {
                    _mm512_storeu_si512(start, block);
                    out.commit(lanes);
                    return true;
                }
                out.commit(write_block(lane0, block, fates, start));
                return true;
            });
    out.flush();
}

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

constexpr Decoder avx512{.valid_prefix = valid_prefix, .size_bound = size_bound, .decode = decode};

// The processor may have AVX-512 while the operating system does not save the mask and the upper
// vector registers on a context switch, which would corrupt them.
bool os_saves_avx512_state() {
    unsigned eax = 0;
    unsigned ebx = 0;
    unsigned ecx = 0;
    unsigned edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0 || (ecx & bit_OSXSAVE) == 0) {
        return false;
    }
    unsigned low = 0;
    unsigned high = 0;
    asm volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    // SSE and AVX state, the mask registers, the upper halves of ZMM0..15, and ZMM16..31.
    constexpr unsigned wanted = 0x02U | 0x04U | 0x20U | 0x40U | 0x80U;
    return (low & wanted) == wanted;
}

}  // namespace

const Decoder* avx512_decoder() {
    __builtin_cpu_init();
    const bool supported =
        __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
        __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("bmi") &&
        __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
    return supported && os_saves_avx512_state() ? &avx512 : nullptr;
}

#else

const Decoder* avx512_decoder() {
    return nullptr;
}

#endif

}  // namespace terrakiln_preflight::utf8_detail
