/*
 * Narrows a buffer to the whole aligned huge pages inside it and advises the kernel about those
 * alone.
 */
#include "terrakiln_preflight/support/huge_pages.hpp"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace terrakiln_preflight {

void prefer_huge_pages(const void* begin, std::size_t length) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    const auto start = reinterpret_cast<std::uintptr_t>(begin);
    // The start rounds up and the end down: 1 MiB to 7 MiB becomes 2 to 6, while 1 to 3 leaves
    // nothing to advise.
    const std::uintptr_t first = (start + huge_page_size - 1) & ~(huge_page_size - 1);
    const std::uintptr_t last = (start + length) & ~(huge_page_size - 1);
    if (last > first) {
        // NOLINTNEXTLINE(performance-no-int-to-ptr): the range lies inside [begin, begin + length)
        static_cast<void>(::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE));
    }
#else
    static_cast<void>(begin);
    static_cast<void>(length);
#endif
}

}  // namespace terrakiln_preflight
