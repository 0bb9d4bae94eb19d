#include "harness/utf8_lossy.hpp"

#include <cstdint>
#include <utility>

#include "harness/utf8_lossy_detail.hpp"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace terrakiln_preflight {

namespace utf8_detail {

namespace {

// Asks for huge pages under a large text about to be written: a capture full of garbage
// decodes to about twice its size, and faulting that in 4 KiB at a time costs as much as the
// decoding. Only a hint: where it is refused, or huge pages are off, nothing changes.
void prefer_huge_pages(std::string& text) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t huge_page = std::uintptr_t{2} << 20U;
    if (text.capacity() < 4 * huge_page) {
        return;
    }
    const auto start = reinterpret_cast<std::uintptr_t>(text.data());
    const std::uintptr_t first = (start + huge_page - 1) & ~(huge_page - 1);
    const std::uintptr_t last = (start + text.capacity()) & ~(huge_page - 1);
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the range lies inside the text's buffer
    static_cast<void>(::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE));
#else
    static_cast<void>(text);
#endif
}

}  // namespace

std::string decode_with(const Decoder& decoder, std::string bytes) {
    const auto* begin = reinterpret_cast<const Byte*>(bytes.data());
    const Byte* end = begin + bytes.size();
    const std::size_t valid = decoder.valid_prefix(begin, end);
    if (valid == bytes.size()) {
        return bytes;
    }
    // Allocated once, before anything is written, so each page of the text is touched once.
    const Byte* rest = begin + valid;
    std::string text;
    text.reserve(valid + decoder.size_bound(rest, end));
    prefer_huge_pages(text);
    text.append(bytes.data(), valid);
    decoder.decode(rest, end, text);
    return text;
}

}  // namespace utf8_detail

std::string decode_utf8_lossy(std::string bytes) {
    static const utf8_detail::Decoder& best = []() -> const utf8_detail::Decoder& {
        const utf8_detail::Decoder* wide = utf8_detail::avx2_decoder();
        return wide != nullptr ? *wide : utf8_detail::scalar_decoder();
    }();
    return utf8_detail::decode_with(best, std::move(bytes));
}

}  // namespace terrakiln_preflight
