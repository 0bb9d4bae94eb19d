#pragma once

#include <cstddef>

namespace terrakiln_preflight {

// The size of one huge page, the unit in which the kernel backs memory advised for them.
inline constexpr std::size_t huge_page_size = std::size_t{2} << 20U;

// Asks the kernel to back the whole huge pages inside [begin, begin + length) with huge pages.
// On this kind of machine the first touch of each fresh 4 KiB page costs far more than the write
// that causes it, so large buffers about to be filled once are advised; a buffer smaller than
// one aligned huge page is left alone. Only a hint: where huge pages are off or refused, pages
// fault in as usual, and nothing about the memory's contents changes.
void prefer_huge_pages(const void* begin, std::size_t length) noexcept;

}  // namespace terrakiln_preflight
