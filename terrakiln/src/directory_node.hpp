#pragma once

#include <cstdint>
#include <vector>

#include "terrakiln/src/bytes.hpp"

namespace terrakiln {

struct NodeEntry {
    std::uint32_t id = 0;
    std::uint32_t first_block = 0;
    std::uint32_t length = 0;
};

// One directory node as the walk uses it, holding only the slots its count makes meaningful: a
// tree a hundred thousand nodes deep then costs what its entries do, not 1.7 KB a level.
struct DirectoryNode {
    std::uint32_t count = 0;              // as stored, even when above the entries a node holds
    std::vector<std::uint32_t> children;  // slots 0..count when the node has children, else none
    std::vector<NodeEntry> entries;       // the first `count`; none when the count is refused

    bool has_children() const { return !children.empty(); }
    // Heap bytes held, for the budgets of those who keep nodes.
    std::size_t bytes_held() const;
};

// Decodes the node's bytes (dat::kNodeSize of them, gathered from its chain).
DirectoryNode decode_node(ByteView raw);

}  // namespace terrakiln
