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

namespace terrakiln {

// What the index may keep of one archive. Three archives are read side by side, so together
// they stay well under the tool's 64 MiB.
struct IndexBudget {
    // The links: beyond it the archive is refused (over_budget), as an archive whose chains
    // run in random order over more than two million blocks is none a client writes.
    std::size_t links = std::size_t{8} << 20U;
    // The nodes gathered or awaited: beyond it new nodes are left to the walk.
    std::size_t nodes = std::size_t{4} << 20U;
};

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
                IndexBudget budget = {});

    // The next piece of the file: `at` is where the previous piece ended (0 first). Takes nothing
    // more once the index is over its budget.
    void take(std::uint64_t at, ByteView chunk);
    // The links kept would exceed their budget: the read need go no further, the archive is
    // refused.
    bool over_budget() const { return over_budget_; }
    // Where the links stopped being kept (the offset of the first block without one).
    std::uint64_t links_end() const { return links_.blocks() * block_size_; }

    // The link word of the block at `offset` (a whole block of the file); 0 when the read ended
    // before it.
    std::uint32_t link(std::uint64_t offset) const { return links_.at(offset / block_size_); }
    // The node whose chain starts at `offset`, if the read gathered it whole; handed over once.
    std::optional<DirectoryNode> take_node(std::uint64_t offset);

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
    // Waits for `block`, the first of a node not seen before.
    void want_node(std::uint64_t block);
    void finish(const Pending& pending, std::uint64_t last_block);

    std::uint64_t block_size_;
    std::uint64_t data_per_block_;
    std::uint64_t block_end_;  // end of the last whole block
    LinkMap links_;
    IndexBudget budget_;
    bool over_budget_ = false;
    // Bytes of a link cut by the end of a piece, and how many of them were seen.
    std::array<std::byte, dat::kLinkSize> cut_link_{};
    std::size_t cut_seen_ = 0;

    std::map<std::uint64_t, Pending> wanted_;  // by the block that is to come
    std::unordered_set<std::uint64_t> known_;  // first blocks of the nodes wanted so far
    std::unordered_map<std::uint64_t, DirectoryNode> nodes_;
    std::size_t node_bytes_ = 0;
};

}  // namespace terrakiln
