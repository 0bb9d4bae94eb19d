#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "terrakiln/src/archive_source.hpp"

namespace terrakiln {

// One window of an archive kept in memory for the directory walk, which reads a 4-byte link and
// a node's few hundred bytes at a time, mostly moving forward through the file: one pread per
// window instead of one per block. Used by one thread only.
class BlockCache {
  public:
    explicit BlockCache(const ArchiveSource& source, std::size_t window = kWindow)
        : source_(source), window_size_(window) {}

    // Fills `into` with the bytes at `offset`; false (and zeros) when the source cannot supply
    // them. `into` is at most a few kilobytes.
    bool read(std::uint64_t offset, std::span<std::byte> into);
    // The little-endian u32 at `offset`, 0 when it cannot be read.
    std::uint32_t u32(std::uint64_t offset);

  private:
    static constexpr std::size_t kWindow = std::size_t{256} << 10U;
    static constexpr std::uint64_t kAlign = 4096;

    const ArchiveSource& source_;
    std::size_t window_size_;
    std::vector<std::byte> window_;
    std::uint64_t window_at_ = 0;
};

}  // namespace terrakiln
