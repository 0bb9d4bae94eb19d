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
// replaced ones. Validation is the same classification, stopping at the first byte not copied.

#include <cstdint>
#include <cstring>

#include "harness/utf8_lossy_detail.hpp"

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
// form warns about its own placeholder operand.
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

std::size_t valid_prefix(const Byte* begin, const Byte* end) {
    const auto size = static_cast<std::size_t>(end - begin);
    Classifier classifier;
    // The bytes of a block that are not copied: every byte before the first of them belongs to
    // a whole character, as a whole lead's bytes are all copied.
    const auto faults = [&classifier](const Byte* lane0, Vector block, Mask in_block)
                            __attribute__((always_inline))
                                ->Mask {
        if (_mm512_movepi8_mask(block) == 0) {
            classifier.ascii();
            return 0;
        }
        return in_block & ~classifier.classify(lane0, block, in_block).copied;
    };
    // Runs of ASCII, most of most text, are let through four blocks to a test. Reading them in
    // 32-byte halves keeps up with memory better than whole 64-byte loads do on AMD's Zen 4.
    constexpr std::size_t group = 4;
    std::size_t at = 0;
    for (; size - at >= (group - 1) * lanes + readable; at += group * lanes) {
        const Byte* const first = begin + at;
        __m256i any = _mm256_setzero_si256();
        for (std::size_t half = 0; half < 2 * group; ++half) {
            any = _mm256_or_si256(
                any,
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(first + half * lanes / 2)));
        }
        if (_mm256_movemask_epi8(any) == 0) {
            classifier.ascii();
            continue;
        }
        for (std::size_t k = 0; k < group; ++k) {
            const Byte* const lane0 = first + k * lanes;
            if (const Mask fault = faults(lane0, load(lane0), ~Mask{0}); fault != 0) {
                return at + k * lanes + static_cast<std::size_t>(_tzcnt_u64(fault));
            }
        }
    }
    Mask first_fault = 0;
    const std::size_t stop = for_each_block(
        begin + at, end,
        [&](const Byte* lane0, Vector block, Mask in_block, std::size_t /*count*/)
            __attribute__((always_inline)) {
                first_fault = faults(lane0, block, in_block);
                return first_fault == 0;
            });
    return at + stop + (first_fault == 0 ? 0 : static_cast<std::size_t>(_tzcnt_u64(first_fault)));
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
