#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "terrakiln/src/archive_source.hpp"
#include "terrakiln/src/memory_pool.hpp"
#include "terrakiln/src/problem_list.hpp"
#include "terrakiln/src/stream_index.hpp"

namespace terrakiln {

// A record as its directory entry describes it.
struct RecordRef {
    std::uint32_t id = 0;
    std::uint32_t first_block = 0;
    std::uint32_t length = 0;
    // The payload's chain was walked to its last block without a fault.
    bool payload_sound = false;
};

// Which records a walk keeps, and who sees each record as the walk passes it.
struct RecordPolicy {
    // Whether the entry of record `id` is kept for later lookups; every record when empty. A
    // bake keeps only the records it uses, so what it keeps is bounded by their ids, not by the
    // archive's size.
    std::function<bool(std::uint32_t id)> keep;
    // Each record the walk passes, kept or not, in directory order.
    std::function<void(const RecordRef&)> passing;
};

// What the walk of one archive's directory found.
struct WalkResult {
    std::vector<RecordRef> records;  // the kept ones, by id, each id once (the first walked)
    ProblemList problems;
    // Every directory node was read, so a record that is not listed is not in the archive.
    bool complete = true;
    // Blocks the walk went through, node and payload blocks alike: never more than the file has.
    std::uint64_t blocks_walked = 0;
    // Node blocks read again because the read had passed them before the walk knew of them, or
    // because the pool could not keep them for the walk's path.
    std::uint64_t blocks_fetched = 0;
    // Links read again because the pool could not keep them through the one read.
    std::uint64_t links_fetched = 0;
};

// Walks the directory of an archive of `block_size`-byte blocks from the node at `root`, after
// its one read filled `index`: every block offset is checked before it is used, each block may
// belong to one chain or node only (so no walk visits more blocks than the file has, whatever its
// links say), and every fault is kept as a problem text instead of stopping the walk. Claims cost
// a bit a block; who holds a block used twice is found again by a second walk, only when the
// problem is listed. Links and nodes the read did not keep are read again from `source` in runs
// of contiguous blocks. What the walk keeps is asked of `pool` when given; `claims` is the
// share of it taken for the claims before the read began (claims_cost), so that the links never
// crowd them out.
WalkResult walk_directory(const ArchiveSource& source, std::uint32_t block_size, std::uint32_t root,
                          StreamIndex& index, const RecordPolicy& policy, MemoryPool* pool,
                          PoolShare claims);

// What the walk's claims cost for a file of `blocks` blocks.
std::size_t claims_cost(std::uint64_t blocks);

}  // namespace terrakiln
