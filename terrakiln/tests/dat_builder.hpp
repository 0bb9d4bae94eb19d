#pragma once

// A test-side writer of DAT archives, written independently of the tool's reader: any number of
// records in a B-tree of chosen fan-out and block size, and access to every field afterwards so
// that a test can break exactly one thing.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

namespace terrakiln::testing {

using Bytes = std::vector<std::byte>;

Bytes bytes_of(std::string_view text);

struct BuildRecord {
    std::uint32_t id = 0;
    Bytes payload;
};

// Where the blocks go. The builder allocates blocks in the order it fills them (each node, then
// its subtree, then the payloads), so written in order every chain runs forward.
enum class BlockOrder {
    kInOrder,
    kAlternating,  // the n-th block filled goes to the first half when n is even, else the second
    kBackward,     // the last block filled comes first: every chain runs backward
    kRandom,       // a shuffle with a fixed seed
    // The nodes in order, then the payloads two records at a time, their chains alternating
    // block by block (the first record's block, the second's, the first's...); the longer one's
    // rest follows in order. Each chain steps forward by two blocks.
    kInterleaved,
    // Each node after its subtree: its children's subtrees in order, then the payloads of its own
    // entries, then the node itself, so the root is the file's last chain and a reader going
    // front to back meets every node and payload before the node that points at it.
    kChildrenFirst,
};

struct BuildOptions {
    std::uint32_t block_size = 1024;
    // Entries per directory node (at most 61); fewer makes the tree deeper.
    std::size_t entries_per_node = 61;
    BlockOrder order = BlockOrder::kInOrder;
    // A tree as deep as the records allow: each inner node holds one entry, a leaf of one
    // record as its second child and the rest of the tree as its first.
    bool spine = false;
};

// Header fields, by file offset.
inline constexpr std::uint64_t kMagicField = 320;
inline constexpr std::uint64_t kBlockSizeField = 324;
inline constexpr std::uint64_t kFileSizeField = 328;
inline constexpr std::uint64_t kRootField = 352;
// Node fields, by offset within a node's 1716 bytes.
inline constexpr std::size_t kNodeCountField = 248;
inline constexpr std::size_t kNodeEntriesField = 252;
inline constexpr std::size_t kNodeBytes = 1716;
inline constexpr std::size_t kEntryBytes = 24;

struct BuiltNode {
    std::vector<std::uint64_t> blocks;  // the node's chain, first block first
    std::size_t depth = 0;              // the root is at depth 0
    std::vector<std::uint32_t> ids;     // its entries
    std::vector<std::size_t> children;  // indices into DatImage::nodes
};

struct BuiltPayload {
    std::uint32_t id = 0;
    std::size_t node = 0;  // the node that holds its entry
    std::size_t slot = 0;  // the entry's index in that node
    std::vector<std::uint64_t> blocks;
};

struct DatImage {
    Bytes bytes;
    std::uint32_t block_size = 0;
    std::vector<BuiltNode> nodes;        // nodes[0] is the root
    std::vector<BuiltPayload> payloads;  // in id order

    std::uint32_t u32(std::uint64_t offset) const;
    void set_u32(std::uint64_t offset, std::uint32_t value);
    // File offset of byte `at` of a node, wherever in its chain that byte lies.
    std::uint64_t node_byte(std::size_t node, std::size_t at) const;
    std::uint32_t node_u32(std::size_t node, std::size_t at) const;
    void set_node_u32(std::size_t node, std::size_t at, std::uint32_t value);
    // Word 0..5 of the directory entry of record `id`: 1 = id, 2 = first block, 3 = length.
    void set_entry_word(std::uint32_t id, std::size_t word, std::uint32_t value);
    const BuiltPayload& payload(std::uint32_t id) const;
    std::size_t levels() const;

    void write(const std::filesystem::path& path) const;
};

DatImage build_dat(std::vector<BuildRecord> records, const BuildOptions& options = {});

// A record given by id and length only, for archives too large to hold twice in memory.
struct RecordShape {
    std::uint32_t id = 0;
    std::uint32_t length = 0;
};
// The payload of records[index], exactly `length` bytes; called once per record, in id order.
using PayloadMaker = std::function<Bytes(std::size_t index)>;

// Lays out `records` (ids strictly ascending) exactly as build_dat would and writes the archive
// straight into `path`, through a mapping of the file rather than a second copy in memory. The
// returned image has every field but `bytes`, which stays empty. Throws std::runtime_error naming
// the path when the file cannot be made or its space reserved.
DatImage write_dat(const std::filesystem::path& path, const std::vector<RecordShape>& records,
                   const PayloadMaker& payload, const BuildOptions& options = {});

// `count` records of `length` bytes, ids 0x06000001 on: enough of them to fill a tree.
std::vector<BuildRecord> numbered_records(std::size_t count, std::size_t length = 30);
// The index in `image.nodes` of the first node at `depth`.
std::size_t first_node_at_depth(const DatImage& image, std::size_t depth);

// The three archives of a bake, written into one directory under their own names.
struct DatSet {
    DatImage portal;
    DatImage cell;
    DatImage local;

    void write(const std::filesystem::path& dir) const;
};

// Payload builders for the records the tool bakes.
inline constexpr std::uint32_t kRegion = 0x13000000;
using HeightValues = std::array<float, 256>;
Bytes region_payload(const HeightValues& heights = {}, std::size_t length = 1140,
                     std::uint32_t leading_id = kRegion);
Bytes landblock_payload(std::uint16_t landblock,
                        const std::function<std::uint16_t(std::size_t)>& terrain = {},
                        const std::function<std::uint8_t(std::size_t)>& height_index = {});
constexpr std::uint32_t landblock_id(std::uint16_t landblock) {
    return static_cast<std::uint32_t>(landblock) << 16U | 0xFFFFU;
}

// The clean inputs: a region in the portal, the given landblocks in the cell, an empty local.
DatSet clean_set(const std::vector<std::uint16_t>& landblocks = {0xA9B4});

}  // namespace terrakiln::testing
