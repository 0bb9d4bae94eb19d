#include "terrakiln_preflight/harness/utf8_lossy.hpp"

#include <initializer_list>
#include <utility>

#include "terrakiln_preflight/harness/utf8_lossy_detail.hpp"
#include "terrakiln_preflight/support/huge_pages.hpp"

namespace terrakiln_preflight {

namespace utf8_detail {

std::string decode_with(const Decoder& decoder, std::string bytes) {
    const auto* begin = reinterpret_cast<const Byte*>(bytes.data());
    const Byte* end = begin + bytes.size();
    const std::size_t valid = decoder.valid_prefix(begin, end);
    if (valid == bytes.size()) {
        return bytes;
    }
    // Allocated once, before anything is written, so each page of the text is touched once; a
    // capture full of garbage decodes to about twice its size, and faulting that in 4 KiB at a
    // time would cost as much as the decoding.
    const Byte* rest = begin + valid;
    std::string text;
    text.reserve(valid + decoder.size_bound(rest, end));
    prefer_huge_pages(text.data(), text.capacity());
    text.append(bytes.data(), valid);
    decoder.decode(rest, end, text);
    return text;
}

const Decoder& best_decoder() {
    static const Decoder& best = []() -> const Decoder& {
        for (const Decoder* wide : {avx512_decoder(), avx2_decoder()}) {
            if (wide != nullptr) {
                return *wide;
            }
        }
        return scalar_decoder();
    }();
    return best;
}

}  // namespace utf8_detail

std::string decode_utf8_lossy(std::string bytes) {
    return utf8_detail::decode_with(utf8_detail::best_decoder(), std::move(bytes));
}

}  // namespace terrakiln_preflight
