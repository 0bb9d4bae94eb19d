#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "terrakiln/src/archive_source.hpp"
#include "terrakiln/src/bytes.hpp"
#include "terrakiln/src/dat_layout.hpp"
#include "terrakiln/src/directory_walk.hpp"
#include "terrakiln/src/memory_pool.hpp"
#include "terrakiln/src/problem_list.hpp"

namespace terrakiln {

// How an archive is read for a bake: the pool its read keeps what it keeps in, and which
// records it keeps.
struct ScanOptions {
    MemoryPool* pool = nullptr;  // none: no bound (tests, the fuzz target)
    RecordPolicy records;
};

// One archive: its header checked, its directory found by one bounded walk (walk_directory, which
// says what it checks), its faults kept as problem texts so that all of them can be reported.
//
// The archive is read once, front to back, whatever the order of its blocks: that read keeps the
// link of every block and gathers the directory nodes it sees coming (StreamIndex), as far as the
// pool allows; the walk (walk_directory) then follows the chains through those links, and reads
// again, in runs of contiguous blocks, only what the read could not keep for it: a node whose
// blocks the read had passed before it knew of them, links and nodes the pool had no room for.
// Payloads are read only when asked for.
class DatArchive {
  public:
    // The most blocks an archive may have: a 1 GiB archive of 256-byte blocks. It bounds what
    // the read keeps of a file a bit (claims) and at most 4 bytes (links) a block; an archive of
    // more, of very small blocks, is refused before its walk.
    static constexpr std::uint64_t kMaxBlocks = std::uint64_t{1} << 22U;

    // What else is fed each piece of the file as the one read brings it, in file order (the
    // digest); returning false stops the read.
    using PieceSink = std::function<bool(ByteView)>;

    // Reads and walks the archive that `source` reads. Where a read fails or the file ends
    // early, the walk sees zeros (links of 0); the source keeps the reason for the caller.
    static DatArchive scan(std::shared_ptr<const ArchiveSource> source, const PieceSink& sink = {},
                           std::size_t buffer_size = kStreamBuffer,
                           const ScanOptions& options = {});
    // Walks an image in memory, which must outlive the archive.
    static DatArchive scan(ByteView bytes);

    // Each fault, as a text naming the byte offset or record id it concerns: the first
    // ProblemList::kListed of them; problems_unlisted() counts the rest.
    const std::vector<std::string>& problems() const { return problems_.listed(); }
    std::uint64_t problems_unlisted() const { return problems_.unlisted(); }
    // The header was sound enough to walk the directory.
    bool walked() const { return walked_; }
    // Every directory node was read, so a record that is not listed is not in the archive.
    bool complete() const { return walk_.complete; }
    std::uint32_t block_size() const { return block_size_; }
    // Blocks the walk went through, node and payload blocks alike: never more than the file holds.
    std::uint64_t blocks_walked() const { return walk_.blocks_walked; }
    // Node blocks read again because the read had passed them before the walk knew of them or
    // could not keep them: with links_fetched(), the only bytes the walk reads twice.
    std::uint64_t blocks_fetched() const { return walk_.blocks_fetched; }
    // Reads of links the pool could not keep through the one read.
    std::uint64_t links_fetched() const { return walk_.links_fetched; }

    // The entries kept (ScanOptions::records), ordered by id.
    const std::vector<RecordRef>& records() const { return walk_.records; }
    const RecordRef* find(std::uint32_t id) const;

    // The payload bytes of a record whose chain is sound; nothing otherwise, or when the source
    // cannot read them. Safe from many threads.
    std::optional<std::vector<std::byte>> payload(const RecordRef& record) const;
    // The first `limit` bytes of that payload (all of it when it is shorter), following its chain
    // only as far as they reach: a check of a record's head costs nothing for its size.
    std::optional<std::vector<std::byte>> payload_prefix(const RecordRef& record,
                                                         std::size_t limit) const;

  private:
    // Checks the header at the start of `header` (the file's first piece; the file is shorter
    // than a header when it is empty), recording its faults; the root offset when the directory
    // can be walked.
    std::uint32_t check_header(ByteView header);
    std::shared_ptr<const ArchiveSource> source_;
    std::uint32_t block_size_ = 0;
    bool walked_ = false;
    WalkResult walk_{{}, {}, false, 0, 0, 0};
    ProblemList problems_;
};

}  // namespace terrakiln
