#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "terrakiln/src/archive_source.hpp"
#include "terrakiln/src/bytes.hpp"

namespace terrakiln {

// The container: fixed-size blocks; a header record in the first block; a B-tree directory whose
// nodes and whose record payloads are each a chain of blocks (a u32 link to the next block of
// the chain, 0 in the last, then block size - 4 data bytes).
namespace dat {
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
}  // namespace dat

// A record as its directory entry describes it.
struct RecordRef {
    std::uint32_t id = 0;
    std::uint32_t first_block = 0;
    std::uint32_t length = 0;
    // The payload's chain was walked to its last block without a fault.
    bool payload_sound = false;
};

// The directory of one archive, found by a single bounded walk: every block offset is checked
// before it is read, each block may belong to one chain or node only (so no walk visits more
// blocks than the file has, whatever its links say), and every fault found along the way is kept
// as a problem text instead of stopping the walk, so that all of them can be reported.
//
// The walk reads the header, the directory nodes and the link of every chain block, through a
// window of the file; payloads are read only when asked for. Memory follows the directory (its
// records, and the runs of blocks their chains occupy), not the size of the file.
class DatArchive {
  public:
    // Walks the archive that `source` reads. A read the source cannot serve ends the walk's
    // view of that block as zeros; the source keeps the reason for the caller.
    static DatArchive scan(std::shared_ptr<const ArchiveSource> source);
    // Walks an image in memory, which must outlive the archive.
    static DatArchive scan(ByteView bytes);

    // Each fault, as a text naming the byte offset or record id it concerns.
    const std::vector<std::string>& problems() const { return problems_; }
    // The header was sound enough to walk the directory.
    bool walked() const { return walked_; }
    // Every directory node was read, so a record that is not listed is not in the archive.
    bool complete() const { return complete_; }
    std::uint32_t block_size() const { return block_size_; }
    // Blocks the walk read, node and payload blocks alike: never more than the file holds.
    std::uint64_t blocks_read() const { return blocks_read_; }

    // Every entry found, ordered by id.
    const std::vector<RecordRef>& records() const { return records_; }
    const RecordRef* find(std::uint32_t id) const;

    // The payload bytes of a record whose chain is sound; nothing otherwise, or when the source
    // cannot read them. Safe from many threads.
    std::optional<std::vector<std::byte>> payload(const RecordRef& record) const;
    // The first `limit` bytes of that payload (all of it when it is shorter), following its chain
    // only as far as they reach: a check of a record's head costs nothing for its size.
    std::optional<std::vector<std::byte>> payload_prefix(const RecordRef& record,
                                                         std::size_t limit) const;

  private:
    std::shared_ptr<const ArchiveSource> source_;
    std::uint32_t block_size_ = 0;
    bool walked_ = false;
    bool complete_ = false;
    std::uint64_t blocks_read_ = 0;
    std::vector<RecordRef> records_;
    std::vector<std::string> problems_;

    friend class DirectoryWalk;
};

}  // namespace terrakiln
