#pragma once

#include <cstddef>
#include <cstdint>

// The container: fixed-size blocks; a header record in the first block; a B-tree directory whose
// nodes and whose record payloads are each a chain of blocks (a u32 link to the next block of
// the chain, 0 in the last, then block size - 4 data bytes).
namespace terrakiln::dat {
inline constexpr std::uint32_t kMagic = 0x5442;
inline constexpr std::size_t kMagicAt = 320;
inline constexpr std::size_t kBlockSizeAt = 324;
inline constexpr std::size_t kFileSizeAt = 328;
inline constexpr std::size_t kRootAt = 352;
inline constexpr std::size_t kHeaderEnd = 400;
inline constexpr std::size_t kLinkSize = 4;
inline constexpr std::size_t kChildSlots = 62;
inline constexpr std::size_t kMaxEntries = 61;
inline constexpr std::size_t kEntrySize = 24;
inline constexpr std::size_t kCountAt = kChildSlots * 4;
inline constexpr std::size_t kEntriesAt = kCountAt + 4;
inline constexpr std::size_t kNodeSize = kEntriesAt + kMaxEntries * kEntrySize;
}  // namespace terrakiln::dat
