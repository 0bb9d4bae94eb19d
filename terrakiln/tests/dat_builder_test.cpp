// The test-side DAT builder held to the layouts it promises, through a walk of its bytes that
// shares nothing with it: every image a valid archive (each block in exactly one chain, ids
// ascending through the tree, every payload read back whole), each order placing the blocks as
// its comment says, and the streaming writer giving the in-memory image byte for byte.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "terrakiln/tests/dat_builder.hpp"
#include "testsupport/temp_dir.hpp"

namespace terrakiln::testing {
namespace {

// Puts the four bytes together lowest first, so the result does not depend on the host's byte
// order: 42 54 00 00 gives 0x5442. An offset past the end throws from at().
std::uint32_t read_u32(const Bytes& bytes, std::uint64_t at) {
    std::uint32_t value = 0;
    for (unsigned i = 0; i < 4; ++i) {
        value |= static_cast<std::uint32_t>(bytes.at(at + i)) << (8 * i);
    }
    return value;
}

// What a walk of the bytes finds.
struct Walked {
    std::vector<std::uint32_t> ids;                              // in tree order
    std::map<std::uint32_t, Bytes> payloads;                     // by id
    std::map<std::uint32_t, std::vector<std::uint64_t>> chains;  // payload chains by id
    std::vector<std::vector<std::uint64_t>> node_chains;         // in tree order
    std::vector<std::string> faults;
};

// Good for one walk() per object, since faults and ids pile up in walked_. Faults are collected
// rather than thrown, and the bytes must outlive the walker, which holds only a reference.
class Walker {
  public:
    explicit Walker(const Bytes& bytes) : bytes_(bytes) {}

    Walked walk() {
        if (bytes_.size() < 1024 || read_u32(bytes_, 320) != 0x5442) {
            walked_.faults.emplace_back("no header");
            return walked_;
        }
        block_size_ = read_u32(bytes_, 324);
        if (read_u32(bytes_, 328) != bytes_.size() || bytes_.size() % block_size_ != 0) {
            walked_.faults.emplace_back("file size field or block multiple wrong");
        }
        claimed_.assign(bytes_.size() / block_size_, false);
        // Rounds the 400 header bytes up to whole blocks: 1 of 1024 bytes, 7 of 64, 17 of 24.
        // Claiming them first makes a link into the header a fault, and keeps them from counting
        // as blocks in no chain.
        const std::uint64_t header_blocks = (400 + block_size_ - 1) / block_size_;
        std::fill_n(claimed_.begin(), header_blocks, true);
        node(read_u32(bytes_, 352), 0);
        if (std::find(claimed_.begin(), claimed_.end(), false) != claimed_.end()) {
            walked_.faults.emplace_back("a block in no chain");
        }
        return walked_;
    }

  private:
    // Reads `length` data bytes through the chain at `first`, claiming its blocks.
    Bytes chain(std::uint64_t first, std::uint64_t length, std::vector<std::uint64_t>& blocks) {
        Bytes data;
        std::uint64_t at = first;
        // Each block opens with its four-byte link, which leaves 60 data bytes in a 64-byte block.
        const std::uint64_t per_block = block_size_ - 4;
        while (true) {
            // Alignment and range are tested before claimed_ is indexed. A zero link here means
            // the chain ended short of its length. Refusing a claimed block also ends cycles: each
            // pass of the loop claims one more block, so it cannot run for ever.
            if (at == 0 || at % block_size_ != 0 || at >= bytes_.size() ||
                claimed_[at / block_size_]) {
                walked_.faults.emplace_back("bad or shared link " + std::to_string(at));
                return data;
            }
            claimed_[at / block_size_] = true;
            blocks.push_back(at);
            // The last block may be partly filled: 61 bytes in 64-byte blocks take 60, then 1. A
            // length of zero takes nothing but still claims its first block, so an empty payload
            // has a chain of one.
            const std::uint64_t take = std::min(per_block, length - data.size());
            data.insert(data.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(at + 4),
                        bytes_.begin() + static_cast<std::ptrdiff_t>(at + 4 + take));
            const std::uint64_t next = read_u32(bytes_, at);
            if (data.size() == length) {
                if (next != 0) {
                    walked_.faults.emplace_back("chain runs on past its data");
                }
                return data;
            }
            at = next;
        }
    }

    void node(std::uint64_t first, std::size_t depth) {
        // Bounds the recursion. A cycle among nodes is stopped sooner, as chain() refuses a
        // claimed block and returns too few bytes.
        if (depth > 10000) {
            walked_.faults.emplace_back("tree too deep");
            return;
        }
        std::vector<std::uint64_t> blocks;
        const Bytes raw = chain(first, kNodeBytes, blocks);
        walked_.node_chains.push_back(blocks);
        if (raw.size() != kNodeBytes) {
            return;
        }
        const std::uint32_t count = read_u32(raw, kNodeCountField);
        // A zero first child marks a leaf; no child can start at offset 0, where the header lies.
        const bool leaf = read_u32(raw, 0) == 0;
        // An inner node has one child more than entries, visited in turn: with 2 entries, child 0,
        // entry 0, child 1, entry 1, child 2, then the break. A full node of 61 entries reaches e
        // = 61 for its last child.
        for (std::uint32_t e = 0; e <= count && e < 62; ++e) {
            if (!leaf) {
                node(read_u32(raw, std::uint64_t{4} * e), depth + 1);
            }
            if (e == count) {
                break;
            }
            const std::size_t entry = kNodeEntriesField + e * kEntryBytes;
            const std::uint32_t id = read_u32(raw, entry + 4);
            // Compares with the last id of the whole walk, not just of this node, so order is held
            // across nodes too; an equal id is a fault as well.
            if (!walked_.ids.empty() && walked_.ids.back() >= id) {
                walked_.faults.emplace_back("ids do not ascend at " + std::to_string(id));
            }
            walked_.ids.push_back(id);
            std::vector<std::uint64_t>& payload_blocks = walked_.chains[id];
            walked_.payloads[id] =
                chain(read_u32(raw, entry + 8), read_u32(raw, entry + 12), payload_blocks);
        }
    }

    const Bytes& bytes_;
    std::uint64_t block_size_ = 0;
    std::vector<bool> claimed_;
    Walked walked_;
};

// Lengths around the block edges of every block size below, with distinct bytes.
std::vector<BuildRecord> edge_records(std::size_t count) {
    std::vector<BuildRecord> records;
    // Blocks of 24, 64 and 1024 bytes hold 20, 60 and 1020 data bytes, so several lengths fill a
    // block exactly or spill one byte into the next. 10200 fills whole blocks at each of these
    // sizes: 510, 170 or 10.
    const std::size_t lengths[] = {0, 1, 19, 20, 21, 60, 61, 1020, 1021, 3000, 10200};
    for (std::size_t i = 0; i < count; ++i) {
        Bytes payload(lengths[i % std::size(lengths)]);
        for (std::size_t b = 0; b < payload.size(); ++b) {
            // The cast keeps the low eight bits. Lengths repeat every 11 records, which shifts the
            // first byte by 77, so two records of equal, nonzero length differ within the counts
            // used here and a swap would show.
            payload[b] = static_cast<std::byte>(i * 7 + b);
        }
        records.push_back({static_cast<std::uint32_t>(0x06000000 + 3 * i), payload});
    }
    return records;
}

struct Order {
    const char* name;
    BlockOrder order;
};
constexpr Order kOrders[] = {
    {"in order", BlockOrder::kInOrder},        {"alternating", BlockOrder::kAlternating},
    {"backward", BlockOrder::kBackward},       {"random", BlockOrder::kRandom},
    {"interleaved", BlockOrder::kInterleaved}, {"children first", BlockOrder::kChildrenFirst}};

struct Tree {
    const char* name;
    std::size_t records;
    BuildOptions options;
};
// The tests overwrite options.order, so the kInOrder in the spine row only fills the place before
// the last member. The empty row has no records at all, yet must still give a root node.
const Tree kTrees[] = {{"one leaf", 5, {1024, 61}},
                       {"balanced, 1 KiB blocks", 300, {1024, 7}},
                       {"balanced, 24-byte blocks", 90, {24, 3}},
                       {"binary, 64-byte blocks", 120, {64, 1}},
                       {"spine", 41, {64, 1, BlockOrder::kInOrder, true}},
                       {"empty", 0, {1024, 61}}};

TEST(DatBuilder, EveryOrderOfEveryTreeIsAValidArchiveHoldingEveryRecord) {
    for (const Tree& tree : kTrees) {
        SCOPED_TRACE(tree.name);
        const std::vector<BuildRecord> records = edge_records(tree.records);
        for (const Order& order : kOrders) {
            SCOPED_TRACE(order.name);
            BuildOptions options = tree.options;
            options.order = order.order;
            const DatImage image = build_dat(records, options);
            const Walked walked = Walker(image.bytes).walk();
            ASSERT_TRUE(walked.faults.empty()) << walked.faults.front();
            ASSERT_EQ(walked.ids.size(), records.size());
            for (const BuildRecord& record : records) {
                EXPECT_EQ(walked.payloads.at(record.id), record.payload);
                // The chain found by following links must equal the one the builder reports. The
                // layout tests below use the reported lists, and this ties them to the bytes.
                EXPECT_EQ(walked.chains.at(record.id), image.payload(record.id).blocks);
            }
            EXPECT_EQ(walked.node_chains.size(), image.nodes.size());
        }
    }
}

// Every chain of the image, nodes and payloads.
std::vector<std::vector<std::uint64_t>> chains_of(const DatImage& image) {
    std::vector<std::vector<std::uint64_t>> chains;
    for (const BuiltNode& node : image.nodes) {
        chains.push_back(node.blocks);
    }
    for (const BuiltPayload& payload : image.payloads) {
        chains.push_back(payload.blocks);
    }
    return chains;
}

// Tells whether consecutive blocks of each chain lie exactly `step` blocks apart. Chains of one
// block pass, having no pair to compare.
bool every_chain_steps(const DatImage& image, std::int64_t step) {
    for (const auto& blocks : chains_of(image)) {
        for (std::size_t k = 1; k < blocks.size(); ++k) {
            // Offsets are unsigned: going from 192 back to 128 wraps, and the cast turns the
            // difference into -64.
            if (static_cast<std::int64_t>(blocks[k] - blocks[k - 1]) !=
                step * static_cast<std::int64_t>(image.block_size)) {
                return false;
            }
        }
    }
    return true;
}

TEST(DatBuilder, InOrderChainsRunForwardAndBackwardOnesBackward) {
    const std::vector<BuildRecord> records = edge_records(200);
    const DatImage in_order = build_dat(records, {64, 5});
    EXPECT_TRUE(every_chain_steps(in_order, 1));
    const DatImage backward = build_dat(records, {64, 5, BlockOrder::kBackward});
    EXPECT_TRUE(every_chain_steps(backward, -1));
    // The root's first block is the first block after the header, or the file's last.
    EXPECT_EQ(in_order.nodes[0].blocks[0], 7 * 64U);
    EXPECT_EQ(backward.nodes[0].blocks[0], backward.bytes.size() - 64);
}

TEST(DatBuilder, AlternatingAndRandomOrdersBreakTheChainsButStayFixed) {
    const std::vector<BuildRecord> records = edge_records(200);
    for (const BlockOrder order : {BlockOrder::kAlternating, BlockOrder::kRandom}) {
        const DatImage image = build_dat(records, {64, 5, order});
        EXPECT_FALSE(every_chain_steps(image, 1));
        EXPECT_FALSE(every_chain_steps(image, -1));
        EXPECT_EQ(build_dat(records, {64, 5, order}).bytes, image.bytes);
    }
}

TEST(DatBuilder, InterleavedPairsOfChainsAlternateBlockByBlock) {
    for (const std::uint32_t block_size : {24U, 1024U}) {
        SCOPED_TRACE(block_size);
        const std::vector<BuildRecord> records = edge_records(61);
        const DatImage image = build_dat(records, {block_size, 61, BlockOrder::kInterleaved});
        // Counts the compared steps. With 1024-byte blocks only lengths 1021, 3000 and 10200 need
        // several blocks (2, 3 and 10), and the pairs at 8, 20, 30, 42 and 52 give 1 + 2 + 1 + 2 +
        // 1 = 7.
        std::size_t alternations = 0;
        for (std::size_t i = 0; i + 1 < image.payloads.size(); i += 2) {
            const auto& a = image.payloads[i].blocks;
            const auto& b = image.payloads[i + 1].blocks;
            // Record i's first block, then record i + 1's, then i's second...
            ASSERT_EQ(b[0], a[0] + block_size);
            for (std::size_t k = 1; k < std::min(a.size(), b.size()); ++k) {
                ASSERT_EQ(a[k], b[k - 1] + block_size) << "pair " << i << " block " << k;
                ASSERT_EQ(b[k], a[k] + block_size) << "pair " << i << " block " << k;
                ++alternations;
            }
            const auto& longer = a.size() > b.size() ? a : b;
            // Past the shorter chain the longer one runs on alone. Chains of 3 and 1 blocks lie a0
            // b0 a1 a2: a1 follows b0, so stepping is compared from a2, index 1 + 1.
            for (std::size_t k = std::min(a.size(), b.size()) + 1; k < longer.size(); ++k) {
                ASSERT_EQ(longer[k], longer[k - 1] + block_size);
            }
        }
        // Enough pairs of multi-block records that the alternation was held, not skipped.
        EXPECT_GE(alternations, 5U);
        // The last record has no partner: its chain runs forward, and ends the file.
        EXPECT_EQ(image.payloads.back().blocks.back(), image.bytes.size() - block_size);
    }
}

// Every block of the subtree under `node`: its nodes' and their entries' payloads'.
void subtree_blocks(const DatImage& image, std::size_t node, std::vector<std::uint64_t>& out) {
    // Each child adds its own descendants and payloads through the recursion, then its node blocks
    // here. The blocks of `node` itself are left out, so the caller can compare them with the
    // result.
    for (const std::size_t child : image.nodes[node].children) {
        subtree_blocks(image, child, out);
        const auto& blocks = image.nodes[child].blocks;
        out.insert(out.end(), blocks.begin(), blocks.end());
    }
    for (const BuiltPayload& payload : image.payloads) {
        if (payload.node == node) {
            out.insert(out.end(), payload.blocks.begin(), payload.blocks.end());
        }
    }
}

TEST(DatBuilder, ChildrenFirstPutsEveryNodeAfterItsSubtreeAndTheRootLast) {
    for (const Tree& tree : kTrees) {
        SCOPED_TRACE(tree.name);
        BuildOptions options = tree.options;
        options.order = BlockOrder::kChildrenFirst;
        const DatImage image = build_dat(edge_records(tree.records), options);
        for (std::size_t n = 0; n < image.nodes.size(); ++n) {
            std::vector<std::uint64_t> below;
            subtree_blocks(image, n, below);
            const auto& own = image.nodes[n].blocks;
            // The empty tree's root has nothing below it, and max_element of an empty range would
            // give an end iterator to dereference.
            if (!below.empty()) {
                EXPECT_LT(*std::max_element(below.begin(), below.end()),
                          *std::min_element(own.begin(), own.end()))
                    << "node " << n;
            }
        }
        EXPECT_EQ(image.nodes[0].blocks.back(), image.bytes.size() - tree.options.block_size);
        // The walk meets the leaves' chains first in the file, the root's last.
        EXPECT_TRUE(every_chain_steps(image, 1));
    }
}

TEST(DatBuilder, TheStreamingWriterWritesTheInMemoryImageByteForByte) {
    const auto dir = testsupport::make_temp_dir("dat-builder");
    const std::vector<BuildRecord> records = edge_records(150);
    // The writer is told only ids and lengths up front; the bytes come from the callback, record
    // by record.
    std::vector<RecordShape> shapes;
    shapes.reserve(records.size());
    for (const BuildRecord& record : records) {
        shapes.push_back({record.id, static_cast<std::uint32_t>(record.payload.size())});
    }
    for (const Order& order : kOrders) {
        SCOPED_TRACE(order.name);
        const BuildOptions options{64, 4, order.order};
        const DatImage in_memory = build_dat(records, options);
        const auto path = dir.path() / "archive.dat";
        std::size_t calls = 0;
        const DatImage written = write_dat(
            path, shapes,
            [&](std::size_t i) {
                ++calls;
                return records.at(i).payload;
            },
            options);
        std::ifstream in(path, std::ios::binary);
        const std::string file{std::istreambuf_iterator<char>(in), {}};
        // Must stop the test on a mismatch: std::equal below reads as many bytes from the image as
        // the file has.
        ASSERT_EQ(file.size(), in_memory.bytes.size());
        EXPECT_TRUE(std::equal(file.begin(), file.end(), in_memory.bytes.begin(),
                               [](char c, std::byte b) { return static_cast<std::byte>(c) == b; }));
        // One call per record in total: a writer that fetched a payload again for each of its
        // blocks would show here.
        EXPECT_EQ(calls, records.size());
        EXPECT_TRUE(written.bytes.empty());
        ASSERT_EQ(written.payloads.size(), in_memory.payloads.size());
        for (std::size_t i = 0; i < written.payloads.size(); ++i) {
            EXPECT_EQ(written.payloads[i].blocks, in_memory.payloads[i].blocks);
        }
    }
}

TEST(DatBuilder, TheStreamingWriterRefusesWhatItCannotWrite) {
    const auto dir = testsupport::make_temp_dir("dat-builder");
    const auto payload = [](std::size_t) { return Bytes(10); };
    const std::vector<RecordShape> descending = {{7, 10}, {5, 10}};
    EXPECT_THROW(write_dat(dir.path() / "a.dat", descending, payload), std::invalid_argument);
    const std::vector<RecordShape> wrong_length = {{5, 11}};
    EXPECT_THROW(write_dat(dir.path() / "b.dat", wrong_length, payload), std::invalid_argument);
    // Written out instead of EXPECT_THROW because the message is checked too: it must name the
    // path that failed. An exception of another type escapes and fails the test.
    try {
        write_dat(dir.path() / "missing" / "c.dat", {{5, 10}}, payload);
        ADD_FAILURE() << "wrote into a directory that does not exist";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("missing/c.dat"), std::string::npos)
            << error.what();
    }
}

}  // namespace
}  // namespace terrakiln::testing
