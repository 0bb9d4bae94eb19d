#pragma once

// Fresh memory for the floors, filled the way the row it bounds may fill its own: a floor tries
// each way and counts the fastest, so it never pays more for new memory than ours has to.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace terrakiln_bench {

enum class Fill {
    faulted,     // left to fault in page by page on first write
    huge_pages,  // advised MADV_HUGEPAGE, as the decoder and the DAT writer do with theirs
    populated,   // populated for writing in one call up front (inside the timing)
};

inline const char* fill_name(Fill fill) {
    switch (fill) {
        case Fill::faulted:
            return "faulted";
        case Fill::huge_pages:
            return "huge_pages";
        case Fill::populated:
            return "populated";
    }
    return "";
}

// `size` bytes, untouched, from the allocator as a large std::string's would be.
inline std::unique_ptr<char[]> fresh_memory(std::size_t size, Fill fill) {
    auto memory = std::make_unique_for_overwrite<char[]>(size);
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t skip = (page - reinterpret_cast<std::uintptr_t>(memory.get()) % page) % page;
    if (fill != Fill::faulted && size >= skip + page) {
        ::madvise(memory.get() + skip, (size - skip) / page * page,
                  fill == Fill::huge_pages ? MADV_HUGEPAGE : MADV_POPULATE_WRITE);
    }
    return memory;
}

inline constexpr Fill all_fills[] = {Fill::faulted, Fill::huge_pages, Fill::populated};

}  // namespace terrakiln_bench
