// One read of an archive, front to back, whatever the order of its blocks: the link map that
// keeps what the read passed, the same directory and digest from every layout of the same
// records, no byte read twice but the directory blocks the read had passed, and a digest that is
// always of the bytes the walk saw.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <random>
#include <span>
#include <utility>

#include "terrakiln/src/archive_read.hpp"
#include "terrakiln/src/archive_source.hpp"
#include "terrakiln/src/dat_archive.hpp"
#include "terrakiln/src/dat_layout.hpp"
#include "terrakiln/src/link_map.hpp"
#include "terrakiln/src/memory_pool.hpp"
#include "terrakiln/src/sha256.hpp"
#include "terrakiln/src/stream_index.hpp"
#include "terrakiln/tests/counting_source.hpp"
#include "terrakiln/tests/dat_builder.hpp"

namespace terrakiln {
namespace {

using testing::BlockOrder;
using testing::BuildOptions;
using testing::BuildRecord;
using testing::Bytes;

ByteView view(const Bytes& bytes) {
    return {bytes.data(), bytes.size()};
}

using testing::CountingSource;

TEST(LinkMap, GivesBackEveryLinkAndKeepsEvenStepsAsRuns) {
    static constexpr std::uint64_t n = 100000;
    std::mt19937 random(5);
    const struct {
        const char* name;
        std::function<std::uint32_t(std::uint64_t)> link;
        bool compact;  // held in a few runs, whatever n
    } cases[] = {
        {"forward chain",
         [](std::uint64_t b) { return static_cast<std::uint32_t>((b + 1) * 1024); }, true},
        {"free space", [](std::uint64_t) { return 0U; }, true},
        {"alternating halves",
         [](std::uint64_t b) {
             return static_cast<std::uint32_t>(b < n / 2 ? (n / 2 + b) * 64 : (b - n / 2 + 1) * 64);
         },
         true},
        {"chains of three blocks",
         [](std::uint64_t b) {
             return b % 3 == 2 ? 0U : static_cast<std::uint32_t>((b + 1) * 256);
         },
         false},
        {"chains of ten blocks, each written forward",
         [](std::uint64_t b) {
             return b % 10 == 9 ? 0U : static_cast<std::uint32_t>((b + 1) * 1024);
         },
         false},
        {"random", [&random](std::uint64_t) { return static_cast<std::uint32_t>(random()); },
         false},
        {"forward chains between random stretches",
         [&random](std::uint64_t b) {
             return b / 1000 % 2 == 0 ? static_cast<std::uint32_t>(random())
                                      : static_cast<std::uint32_t>((b + 1) * 32);
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LinkMap map(n);
        std::vector<std::uint32_t> links;
        for (std::uint64_t b = 0; b < n; ++b) {
            links.push_back(c.link(b));
            map.append(links.back());
        }
        ASSERT_EQ(map.blocks(), n);
        for (std::uint64_t b = 0; b < n; ++b) {
            ASSERT_EQ(map.at(b), links[b]) << "block " << b;
        }
        EXPECT_EQ(map.at(n), 0U) << "a block never appended";
        if (c.compact) {
            EXPECT_LT(map.bytes_held(), 1024U);
        } else {
            EXPECT_LE(map.bytes_held(), n * sizeof(std::uint32_t)) << "4 bytes a block at most";
        }
    }
}

TEST(LinkMap, KeepsNoLinkBeyondWhatThePoolHolds) {
    static constexpr std::size_t limit = 64 << 10U;
    // A file whose table would pass the pool, and one whose table fits in it.
    for (const std::size_t blocks : {4 * limit, limit / 8}) {
        SCOPED_TRACE(blocks);
        std::mt19937 random(9);
        MemoryPool pool(limit);
        std::vector<std::uint32_t> links;
        {
            LinkMap map(blocks, &pool);
            while (links.size() < blocks) {
                const auto link = static_cast<std::uint32_t>(random());
                if (!map.append(link)) {
                    break;
                }
                links.push_back(link);
                ASSERT_LE(map.bytes_held(), limit);
                ASSERT_EQ(map.bytes_held(), pool.held());
            }
            if (blocks * sizeof(std::uint32_t) > limit) {
                ASSERT_LT(links.size(), limit / sizeof(std::uint32_t))
                    << "random links fill the pool";
                EXPECT_FALSE(map.append(0)) << "a full map stays full";
            } else {
                EXPECT_EQ(links.size(), blocks) << "the table holds every link";
                EXPECT_LE(map.bytes_held(), blocks * sizeof(std::uint32_t));
            }
            EXPECT_EQ(map.blocks(), links.size());
            for (std::size_t b = 0; b < links.size(); ++b) {
                ASSERT_EQ(map.at(b), links[b]) << "block " << b;
            }
            EXPECT_LE(pool.peak(), limit);
        }
        EXPECT_EQ(pool.held(), 0U) << "the map gives its share back";
    }
}

// A pool grown for an archive's blocks beyond those it was sized for (DatArchive::pool_growth)
// holds their links as it held the others': what the links leave free for the walk is reckoned
// from the pool as it was made, so the growth goes to the links whole.
TEST(LinkMap, APoolGrownForMoreBlocksHoldsTheirLinksAsItHeldTheOthers) {
    static constexpr std::size_t limit = std::size_t{1} << 20U;
    // Random links filling the pool, less what they leave the walk and 32 KiB, and as many again
    // beyond the blocks the pool was sized for.
    static constexpr std::uint64_t sized_for = (limit - limit / 16 - (32U << 10U)) / 4;
    static constexpr std::uint64_t beyond = std::uint64_t{1} << 20U;
    for (const bool grown : {true, false}) {
        SCOPED_TRACE(grown ? "grown" : "as made");
        MemoryPool pool(limit);
        if (grown) {
            pool.grow_limit(DatArchive::pool_growth(DatArchive::kMaxBlocks + beyond));
        }
        LinkMap map(sized_for + beyond, &pool);
        std::mt19937 random(11);
        std::uint64_t kept = 0;
        while (kept < sized_for + beyond && map.append(static_cast<std::uint32_t>(random()))) {
            ++kept;
        }
        if (grown) {
            EXPECT_EQ(kept, sized_for + beyond) << "every link kept";
        } else {
            EXPECT_LT(kept, sized_for + beyond);
        }
        EXPECT_LE(pool.peak(), pool.limit());
    }
}

// Whole blocks of `block_size` with the given links, the rest zeros.
Bytes blocks_with_links(std::uint32_t block_size, std::size_t count,
                        const std::function<std::uint32_t(std::size_t)>& link) {
    Bytes bytes(std::size_t{block_size} * count);
    for (std::size_t b = 0; b < count; ++b) {
        const std::uint32_t value = link(b);
        std::memcpy(bytes.data() + b * block_size, &value, sizeof(value));
    }
    return bytes;
}

// Nodes the read waits for cost their whole buffer from the moment they are wanted: a root whose
// 62 children each have their first block ahead and their second at the end of the file would
// otherwise have every child's buffer filling at once, whatever the budget.
TEST(StreamIndex, KeepsTheNodesItWaitsForWithinItsBudget) {
    static constexpr std::uint32_t block_size = 1024;
    static constexpr std::size_t children = 62;
    static constexpr std::size_t first_leaf = 3;  // block 0 the header, 1 and 2 the root
    static constexpr std::size_t count = first_leaf + 2 * children;
    Bytes image = blocks_with_links(block_size, count, [](std::size_t b) -> std::uint32_t {
        if (b == 1) {
            return 2 * block_size;
        }
        if (b >= first_leaf && b < first_leaf + children) {
            return static_cast<std::uint32_t>((b + children) * block_size);
        }
        return 0;
    });
    for (std::size_t i = 0; i < children; ++i) {
        const auto child = static_cast<std::uint32_t>((first_leaf + i) * block_size);
        std::memcpy(image.data() + block_size + 4 + i * 4, &child, sizeof(child));
    }
    const std::uint32_t entries = children - 1;
    std::memcpy(image.data() + block_size + 4 + testing::kNodeCountField, &entries,
                sizeof(entries));
    static constexpr std::size_t nodes_kept = 32 << 10U;
    // A pool grown for another archive's blocks beyond its size, the growth held by their links,
    // leaves the nodes what it left them as it was made.
    static constexpr std::size_t growth = 8 << 20U;
    const struct {
        const char* name;
        bool pooled;
        bool grown;
    } cases[] = {{"the nodes kept the bound", false, false},
                 {"the pool the bound", true, false},
                 {"the pool the bound, grown and the growth held", true, true}};
    for (const auto& [name, pooled, grown] : cases) {
        SCOPED_TRACE(name);
        MemoryPool pool(nodes_kept + 1024);
        PoolShare links_beyond(&pool);
        if (grown) {
            pool.grow_limit(growth);
            ASSERT_TRUE(links_beyond.resize(growth));
        }
        StreamIndex index(image.size(), block_size, block_size, pooled ? &pool : nullptr,
                          pooled ? kNodesKept : nodes_kept);
        for (std::size_t at = 0; at < image.size(); at += block_size) {
            index.feed(at, ByteView(image).subspan(at, block_size));
            ASSERT_LE(index.bytes_held(), nodes_kept + 1024) << "after the block at " << at;
        }
        EXPECT_LE(pool.peak(), pool.limit());
        EXPECT_TRUE(index.hand_over_node(block_size).has_value()) << "the root is gathered";
        EXPECT_TRUE(index.hand_over_node(first_leaf * block_size).has_value())
            << "so is its first child";
        EXPECT_FALSE(index.hand_over_node((first_leaf + children - 1) * block_size).has_value())
            << "its last child is left to the walk";
    }
}

// A header, at the start of `image`, whose every field is sound for a file of `file_size` bytes,
// whatever the file holds: the root at 400.
void put_sound_header(Bytes& image, std::uint32_t block_size, std::uint64_t file_size) {
    const auto put = [&image](std::size_t at, std::uint32_t value) {
        std::memcpy(image.data() + at, &value, sizeof(value));
    };
    put(testing::kMagicField, 0x5442);
    put(testing::kBlockSizeField, block_size);
    put(testing::kFileSizeField, static_cast<std::uint32_t>(file_size));
    put(testing::kRootField, 400);
}
void put_sound_header(Bytes& image, std::uint32_t block_size) {
    put_sound_header(image, block_size, image.size());
}

// An archive whose header holds nothing but a root at 400 over zeros: walked (finding that root
// unsound) when `refusal` is null, else refused before its walk with `refusal` alone.
void expect_walked_or_refused(const DatArchive& archive, const char* refusal) {
    ASSERT_FALSE(archive.problems().empty());
    if (refusal == nullptr) {
        EXPECT_TRUE(archive.walked());
        EXPECT_NE(archive.problems()[0].find("root directory node at offset 400"),
                  std::string::npos)
            << archive.problems()[0];
    } else {
        EXPECT_FALSE(archive.walked());
        EXPECT_EQ(archive.problems(), std::vector<std::string>{refusal});
    }
}

// An archive of any size that holds nothing but its header: zeros past it, kept nowhere.
class HeaderOverZeros final : public ArchiveSource {
  public:
    HeaderOverZeros(std::uint32_t block_size, std::uint64_t size)
        : header_(dat::kHeaderEnd), size_(size) {
        put_sound_header(header_, block_size, size);
    }

    std::uint64_t size() const override { return size_; }
    bool read(std::uint64_t offset, std::span<std::byte> into) const override {
        std::fill(into.begin(), into.end(), std::byte{0});
        if (offset < header_.size()) {
            const auto count = std::min(into.size(), header_.size() - offset);
            std::memcpy(into.data(), header_.data() + offset, count);
        }
        return offset + into.size() <= size_;
    }

  private:
    Bytes header_;
    std::uint64_t size_;
};

// An archive of random bytes under a sound header: its links follow no pattern, so keeping them
// costs 4 bytes a block. It is walked like any other, its faults the same whether the pool keeps
// its links or the walk reads them again, and read once to its end for the digest.
TEST(OneRead, AnArchiveWhoseLinksFollowNoPatternIsWalkedWithinThePool) {
    static constexpr std::uint32_t block_size = 8;
    Bytes image(std::size_t{24} << 20U);
    std::mt19937 random(3);
    for (std::size_t i = 0; i < image.size(); i += 4) {
        const auto word = static_cast<std::uint32_t>(random());
        std::memcpy(image.data() + i, &word, sizeof(word));
    }
    put_sound_header(image, block_size);
    const std::uint64_t blocks = image.size() / block_size;
    std::vector<std::string> problems;
    for (const std::size_t limit : {std::size_t{64} << 20U, std::size_t{1} << 20U}) {
        SCOPED_TRACE("pool of " + std::to_string(limit) + " bytes");
        MemoryPool pool(limit);
        const auto source = std::make_shared<CountingSource>(image);
        const auto reading =
            read_archive_once(source, kStreamBuffer, nullptr, ReadPurpose::kWalk, {&pool, {}});
        ASSERT_TRUE(reading.ok());
        const DatArchive& archive = reading.value().archive;
        EXPECT_TRUE(archive.walked());
        ASSERT_FALSE(archive.problems().empty());
        EXPECT_EQ(archive.problems()[0].find("follow no pattern"), std::string::npos);
        EXPECT_LE(pool.peak(), std::min<std::size_t>(limit, blocks * 6 + blocks / 8 + 65536));
        if (problems.empty()) {
            problems = archive.problems();
            EXPECT_EQ(archive.links_fetched(), 0U);
        } else {
            EXPECT_EQ(archive.problems(), problems);
        }
        EXPECT_GE(source->bytes_read(), image.size());
        EXPECT_EQ(reading.value().sha256_hex, sha256_hex(view(image)).value());
    }
}

// The block-size rule: at most DatArchive::kMaxBlocks blocks of a small block size, so that
// nothing the read keeps a block can run away. An archive of one block more is refused before its
// walk, naming its block size, and still read to its end for its digest.
TEST(OneRead, AnArchiveOfMoreBlocksThanTheRuleAllowsIsRefusedNamingItsBlockSize) {
    static constexpr std::uint32_t block_size = 5;
    for (const std::uint64_t blocks : {DatArchive::kMaxBlocks, DatArchive::kMaxBlocks + 1}) {
        SCOPED_TRACE(blocks);
        Bytes image(blocks * block_size);
        put_sound_header(image, block_size);
        const auto source = std::make_shared<CountingSource>(image);
        const auto reading = read_archive_once(source, kStreamBuffer);
        ASSERT_TRUE(reading.ok());
        const DatArchive& archive = reading.value().archive;
        expect_walked_or_refused(
            archive, blocks == DatArchive::kMaxBlocks
                         ? nullptr
                         : "header block size 5 makes 4194305 blocks of the file's 20971525 "
                           "bytes, more than the 4194304 blocks an archive of blocks under 256 "
                           "bytes may have (a file this size needs blocks of at least 6 bytes)");
        EXPECT_EQ(source->bytes_read(), image.size());
        EXPECT_EQ(reading.value().sha256_hex, sha256_hex(view(image)).value());
    }
}

// The block-size rule at its edges: only archives of blocks under 256 bytes are held to
// DatArchive::kMaxBlocks blocks; one of larger blocks is walked whatever its size, and the pool,
// sized for that many blocks an archive, grows when its header is read by 4 bytes (a link) and a
// bit (a claim), rounded up to a byte, for each block beyond. Both are settled by the header, so
// only the header is read here, of archives of up to 4 GiB that hold nothing else.
TEST(OneRead, OnlySmallBlocksAreHeldToTheBlockRuleAndThePoolGrowsForBlocksBeyondIt) {
    static constexpr std::uint64_t most = DatArchive::kMaxBlocks;
    static constexpr std::size_t limit = std::size_t{1} << 20U;
    const struct {
        std::uint32_t block_size;
        std::uint64_t blocks;
        const char* refusal;  // none: walked
        std::size_t growth;   // of the pool's limit, in bytes
    } cases[] = {
        {255, most, nullptr, 0},
        {255, most + 1,
         "header block size 255 makes 4194305 blocks of the file's 1069547775 bytes, more than "
         "the 4194304 blocks an archive of blocks under 256 bytes may have (a file this size "
         "needs blocks of at least 256 bytes)",
         0},
        {8, 27733804,
         "header block size 8 makes 27733804 blocks of the file's 221870432 bytes, more than the "
         "4194304 blocks an archive of blocks under 256 bytes may have (a file this size needs "
         "blocks of at least 53 bytes)",
         0},
        {128, 4 * most,
         "header block size 128 makes 16777216 blocks of the file's 2147483648 bytes, more than "
         "the 4194304 blocks an archive of blocks under 256 bytes may have (a file this size "
         "needs blocks of at least 256 bytes)",
         0},
        {256, most, nullptr, 0},
        {256, most + 1, nullptr, 5},
        {256, 2 * most, nullptr, 17301504},          // 2 GiB
        {256, (most << 2U) - 1, nullptr, 51904508},  // the largest file a header can describe
        {1024, most - 1, nullptr, 0},  // no header can describe a 1024-byte block more
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.blocks) + " blocks of " + std::to_string(c.block_size));
        const auto source =
            std::make_shared<HeaderOverZeros>(c.block_size, c.blocks * c.block_size);
        MemoryPool pool(limit);
        bool first = true;
        const DatArchive archive = DatArchive::scan(
            source, [&first](ByteView) { return std::exchange(first, false); }, 4096, {&pool, {}});
        expect_walked_or_refused(archive, c.refusal);
        EXPECT_EQ(pool.limit(), limit + c.growth);
    }
}

std::vector<BuildRecord> varied_records(std::size_t count) {
    std::vector<BuildRecord> records;
    for (std::size_t i = 0; i < count; ++i) {
        Bytes payload(i * 37 % 3000);
        for (std::size_t k = 0; k < payload.size(); ++k) {
            payload[k] = static_cast<std::byte>((k * 13 + i) & 0xFFU);
        }
        records.push_back({static_cast<std::uint32_t>(0x06000000 + i), std::move(payload)});
    }
    return records;
}

std::uint64_t node_blocks(const testing::DatImage& image) {
    std::uint64_t blocks = 0;
    for (const auto& node : image.nodes) {
        blocks += node.blocks.size();
    }
    return blocks;
}

struct Shape {
    const char* name;
    std::vector<BuildRecord> records;
    BuildOptions options;
};

TEST(OneRead, EveryOrderOfBlocksGivesTheDirectoryAndDigestOfTheInOrderArchive) {
    const Shape shapes[] = {
        {"balanced tree, 1 KiB blocks", varied_records(400), {1024, 7}},
        {"balanced tree, 64-byte blocks", varied_records(120), {64, 5}},
        {"block size whose data part is not word-aligned", varied_records(60), {23, 3}},
        {"a tree 300 nodes deep", varied_records(601), {256, 1, BlockOrder::kInOrder, true}},
    };
    const std::pair<const char*, BlockOrder> orders[] = {{"alternating", BlockOrder::kAlternating},
                                                         {"backward", BlockOrder::kBackward},
                                                         {"random", BlockOrder::kRandom}};
    // Pieces that end inside a link, inside a node and on a block edge.
    const std::size_t buffers[] = {kStreamBuffer, 400, 1021, 4099};
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        const auto in_order = testing::build_dat(shape.records, shape.options);
        const DatArchive reference = DatArchive::scan(view(in_order.bytes));
        ASSERT_TRUE(reference.problems().empty()) << reference.problems().front();
        ASSERT_EQ(reference.records().size(), shape.records.size());
        if (shape.options.spine) {
            ASSERT_GE(in_order.levels(), 300U);
        }
        for (const auto& [order_name, order] : orders) {
            SCOPED_TRACE(order_name);
            BuildOptions options = shape.options;
            options.order = order;
            const auto image = testing::build_dat(shape.records, options);
            ASSERT_NE(image.bytes, in_order.bytes);
            for (const std::size_t buffer : buffers) {
                SCOPED_TRACE("buffer " + std::to_string(buffer));
                const auto source = std::make_shared<CountingSource>(image.bytes);
                const auto reading = read_archive_once(source, buffer);
                ASSERT_TRUE(reading.ok());
                const DatArchive& archive = reading.value().archive;
                EXPECT_EQ(reading.value().sha256_hex, sha256_hex(view(image.bytes)).value());
                EXPECT_TRUE(archive.problems().empty()) << archive.problems().front();
                EXPECT_TRUE(archive.complete());
                EXPECT_EQ(archive.blocks_walked(), reference.blocks_walked());
                ASSERT_EQ(archive.records().size(), shape.records.size());
                for (std::size_t i = 0; i < shape.records.size(); ++i) {
                    const RecordRef& got = archive.records()[i];
                    EXPECT_EQ(got.id, reference.records()[i].id);
                    EXPECT_EQ(got.length, reference.records()[i].length);
                    ASSERT_TRUE(got.payload_sound) << hex_id(got.id);
                }
                // The chains are followed through the links the read kept: only nodes the read
                // had passed are read again, each block of them once at most.
                EXPECT_LE(archive.blocks_fetched(), node_blocks(image));
                EXPECT_GE(source->bytes_read(), image.bytes.size());
                EXPECT_LE(source->bytes_read(),
                          image.bytes.size() + archive.blocks_fetched() * image.block_size);
                for (const BuildRecord& record : shape.records) {
                    EXPECT_EQ(archive.payload(*archive.find(record.id)), record.payload);
                }
            }
        }
        for (const std::size_t buffer : buffers) {
            const auto source = std::make_shared<CountingSource>(in_order.bytes);
            const auto reading = read_archive_once(source, buffer);
            ASSERT_TRUE(reading.ok());
            EXPECT_EQ(reading.value().archive.blocks_fetched(), 0U) << "buffer " << buffer;
            EXPECT_EQ(source->bytes_read(), in_order.bytes.size())
                << "an archive written in order is read exactly once, buffer " << buffer;
        }
    }
}

// A node whose chain ends in the file's last whole block is gathered like any other: nothing is
// fetched again, and the read stops at the end of the file.
TEST(OneRead, ANodeInTheLastBlockIsGatheredAndNeverFetchedAgain) {
    const struct {
        const char* name;
        testing::DatImage image;
    } cases[] = {
        {"an empty archive: the root's second block last", testing::build_dat({})},
        {"an empty archive of 256-byte blocks", testing::build_dat({}, {256})},
        {"a cut tail after the root",
         [] {
             auto image = testing::build_dat({});
             image.bytes.resize(image.bytes.size() + 100);
             image.set_u32(testing::kFileSizeField, static_cast<std::uint32_t>(image.bytes.size()));
             return image;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint64_t block_end =
            c.image.bytes.size() / c.image.block_size * c.image.block_size;
        ASSERT_EQ(c.image.nodes[0].blocks.back() + c.image.block_size, block_end);
        for (const std::size_t buffer : {kStreamBuffer, std::size_t{400}, std::size_t{1021}}) {
            SCOPED_TRACE("buffer " + std::to_string(buffer));
            const auto source = std::make_shared<CountingSource>(c.image.bytes);
            const auto reading = read_archive_once(source, buffer);
            ASSERT_TRUE(reading.ok());
            EXPECT_TRUE(reading.value().archive.complete());
            EXPECT_EQ(reading.value().archive.blocks_fetched(), 0U);
            EXPECT_EQ(source->bytes_read(), c.image.bytes.size());
        }
    }
}

TEST(OneRead, TheDigestIsOfTheBytesTheWalkSawWhenTheFileChangesBehindTheRead) {
    const auto records = varied_records(200);
    const auto image = testing::build_dat(records, {1024, 7});
    auto changed = image;
    // A record renamed in its node and another record's payload rewritten: a walk that came back
    // for the directory, or a digest that read again, would see these.
    changed.set_entry_word(records[50].id, 1, 0x06FF0000);
    changed.bytes[changed.payload(records[120].id).blocks[0] + 4] ^= std::byte{0xFF};
    for (const std::size_t buffer : {kStreamBuffer, std::size_t{4099}}) {
        SCOPED_TRACE(buffer);
        const auto source =
            std::make_shared<CountingSource>(image.bytes, changed.bytes, image.bytes.size());
        const auto reading = read_archive_once(source, buffer);
        ASSERT_TRUE(reading.ok());
        EXPECT_EQ(reading.value().sha256_hex, sha256_hex(view(image.bytes)).value());
        const DatArchive& archive = reading.value().archive;
        EXPECT_TRUE(archive.problems().empty()) << archive.problems().front();
        EXPECT_NE(archive.find(records[50].id), nullptr);
        EXPECT_EQ(archive.find(0x06FF0000), nullptr);
    }
}

}  // namespace
}  // namespace terrakiln
