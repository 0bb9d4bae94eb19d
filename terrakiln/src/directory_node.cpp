/*
 * Turns a node's gathered bytes into its count, child offsets and entries, sized to the count so
 * that unused slots cost no memory.
 */
#include "terrakiln/src/directory_node.hpp"

#include "terrakiln/src/dat_layout.hpp"

namespace terrakiln {

DirectoryNode decode_node(ByteView raw) {
    DirectoryNode node;
    node.count = load_u32(raw, dat::kCountAt);
    if (node.count > dat::kMaxEntries) {
        return node;  // refused by the walk before any slot is used
    }
    // A zero in slot 0 marks a leaf; otherwise 3 entries have 4 children around them.
    if (load_u32(raw, 0) != 0) {
        node.children.resize(node.count + 1);
        for (std::size_t i = 0; i < node.children.size(); ++i) {
            node.children[i] = load_u32(raw, i * 4);
        }
    }
    node.entries.resize(node.count);
    for (std::size_t i = 0; i < node.entries.size(); ++i) {
        // Entry 1 starts at 252 + 24 = 276, so its id is read at 280.
        const std::size_t at = dat::kEntriesAt + i * dat::kEntrySize;
        node.entries[i] =
            NodeEntry{load_u32(raw, at + 4), load_u32(raw, at + 8), load_u32(raw, at + 12)};
    }
    return node;
}

std::size_t DirectoryNode::bytes_held() const {
    return children.capacity() * sizeof(std::uint32_t) + entries.capacity() * sizeof(NodeEntry);
}

}  // namespace terrakiln
