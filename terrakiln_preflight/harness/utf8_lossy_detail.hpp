#pragma once

// The pieces decode_utf8_lossy is built from, one set per instruction set. Shared by the
// implementations and by the tests, which check every set this machine can run, not only the
// one the dispatch picks.

#include <array>
#include <cstddef>
#include <cstring>
#include <string>

namespace terrakiln_preflight::utf8_detail {

using Byte = unsigned char;

struct Decoder {
    // Length of a prefix of [begin, end) made of whole well-formed characters; it is
    // end - begin exactly when all of the input is well formed. Elsewhere it may stop short of
    // the first ill-formed byte (by up to 35 bytes with AVX2, 67 with AVX-512), never beyond
    // it.
    std::size_t (*valid_prefix)(const Byte* begin, const Byte* end);
    // A bound on the size of the lossy decoding of [begin, end), at most three bytes per input
    // byte: ASCII bytes decode to themselves, any other byte to at most a replacement's three.
    // Cheap where the exact size would take as long as the decoding, down to no pass over the
    // input at all; the slack is address space that is never touched.
    std::size_t (*size_bound)(const Byte* begin, const Byte* end);
    // Appends the lossy decoding of [begin, end), which must start at a character boundary,
    // to `text`, which must already have room for size_bound(begin, end) more bytes: the text
    // never grows, so no page is written twice.
    void (*decode)(const Byte* begin, const Byte* end, std::string& text);
};

// Portable, runs anywhere.
const Decoder& scalar_decoder();
// Null unless this build targets x86-64 and the processor (and its operating system) runs AVX2.
const Decoder* avx2_decoder();
// Null unless this build targets x86-64 and the processor (and its operating system) runs
// AVX-512 with the byte permutes and compresses of VBMI and VBMI2.
const Decoder* avx512_decoder();

// The decoder decode_utf8_lossy uses: the widest this machine runs.
const Decoder& best_decoder();

// decode_utf8_lossy with a chosen decoder.
std::string decode_with(const Decoder& decoder, std::string bytes);

// Collects output in a buffer that stays in the first-level cache and hands it to the text in
// large appends. Writing straight into the text's spare capacity is not allowed, and growing
// the text first would zero-fill every page before it is written.
class StagedOutput {
  public:
    // Largest room one call to `room` may ask for.
    static constexpr std::size_t max_room = 1024;

    explicit StagedOutput(std::string& text) : text_(text) {}
    StagedOutput(const StagedOutput&) = delete;
    StagedOutput& operator=(const StagedOutput&) = delete;
    ~StagedOutput() = default;

    // Space for up to `bytes` (at most max_room) bytes; `commit` says how many were written.
    char* room(std::size_t bytes) {
        if (buffer_.size() - used_ < bytes) {
            flush();
        }
        return buffer_.data() + used_;
    }
    void commit(std::size_t bytes) { used_ += bytes; }

    // Long runs skip the buffer.
    void append(const Byte* bytes, std::size_t size) {
        if (size > max_room) {
            flush();
            text_.append(reinterpret_cast<const char*>(bytes), size);
            return;
        }
        char* out = room(size);
        std::memcpy(out, bytes, size);
        commit(size);
    }

    void flush() {
        text_.append(buffer_.data(), used_);
        used_ = 0;
        // The text's next bytes are most likely in no cache. Asked for a buffer's length ahead of
        // time, they arrive while the buffer fills, rather than one cache line at a time during
        // the append that writes them. Only a hint, within the room reserved: nothing is read or
        // written there.
        const std::size_t room = text_.capacity() - text_.size();
        const char* next = text_.data() + text_.size();
        for (std::size_t ahead = buffer_.size(); ahead < 2 * buffer_.size() && ahead < room;
             ahead += cache_line) {
            __builtin_prefetch(next + ahead, 1);
        }
    }

  private:
    static constexpr std::size_t cache_line = 64;

    std::string& text_;
    std::array<char, 4 * 1024> buffer_{};
    std::size_t used_ = 0;
};

}  // namespace terrakiln_preflight::utf8_detail
