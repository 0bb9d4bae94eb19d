#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "terrakiln/src/bytes.hpp"
#include "terrakiln/src/dat_layout.hpp"
#include "terrakiln/src/directory_node.hpp"
#include "terrakiln/src/link_map.hpp"
#include "terrakiln/src/memory_pool.hpp"

namespace terrakiln {

// The most an index keeps of directory nodes, gathered or awaited, beside what the pool allows:
// nodes beyond it are left to the walk, which fetches them again, so that they never crowd out
// the links, whose absence costs far more.
inline constexpr std::size_t kNodesKept = std::size_t{1} << 20U;

// What the directory walk needs of an archive, kept as one read passes through the file front to
// back: the link of every block, and the directory nodes that the read could see coming.
//
// A node is seen coming when its first block lies ahead of the read and its parent (or, for the
// root, the header) was read before it: its blocks are then gathered as they pass, and its
// children wanted in turn. A node the read had already passed when it became known is left for
// the walk to fetch on its own. Nothing here decides whether the archive is sound: the walk
// checks every block it uses, in its own order, against these facts.
class StreamIndex {
  public:
    StreamIndex(std::uint64_t file_size, std::uint32_t block_size, std::uint32_t root,
                MemoryPool* pool = nullptr, std::size_t nodes_kept = kNodesKept);

    // Feeds the index the next piece of the file: `at` is where the previous piece ended (0
    // first).
    void feed(std::uint64_t at, ByteView chunk);
    // Whether the link of the block at `offset` was kept: the pool held every link up to it.
    bool has_link(std::uint64_t offset) const { return offset / block_size_ < links_.blocks(); }
    // The link word of the block at `offset` (a whole block of the file); 0 when it was not
    // kept.
    std::uint32_t link(std::uint64_t offset) const { return links_.at(offset / block_size_); }
    // The node whose chain starts at `offset`, if the read gathered it whole; handed over once,
    // its memory given back to the pool.
    std::optional<DirectoryNode> hand_over_node(std::uint64_t offset);

    std::size_t bytes_held() const;

  private:
    struct Pending {
        std::uint64_t node = 0;    // offset of the node's first block
        std::size_t gathered = 0;  // node bytes gathered before this block
        std::size_t taken = 0;     // of this block's share, gathered so far
        std::unique_ptr<std::array<std::byte, dat::kNodeSize>> raw;
    };

    void take_links(std::uint64_t at, ByteView chunk);
    void take_nodes(std::uint64_t at, ByteView chunk);
    // Whether `candidate` is a whole block after `current` that no wanted node waits for yet.
    bool can_want(std::uint64_t candidate, std::uint64_t current) const;
    // Waits for `block`, the next of a node's chain.
    void want(std::uint64_t block, Pending pending);
    // Waits for `block`, the first of a node not seen before; false when the nodes kept, or the
    // pool, have no room for it.
    bool want_node(std::uint64_t block);
    void finish(const Pending& pending, std::uint64_t last_block);

    std::uint64_t block_size_;
    std::uint64_t data_per_block_;
    std::uint64_t block_end_;  // end of the last whole block
    LinkMap links_;
    bool links_full_ = false;
    std::size_t nodes_kept_;
    // Bytes of a link cut by the end of a piece, and how many of them were seen.
    std::array<std::byte, dat::kLinkSize> cut_link_{};
    std::size_t cut_seen_ = 0;

    std::map<std::uint64_t, Pending> wanted_;  // by the block that is to come
    std::unordered_set<std::uint64_t> known_;  // first blocks of the nodes wanted so far
    std::unordered_map<std::uint64_t, DirectoryNode> nodes_;
    PoolShare node_bytes_;
};

}  // namespace terrakiln
