// The read of an archive in a memory pool far smaller than what its shape would make it keep:
// the pool's own accounting stays within the pool, and the walk finds what it finds in the
// archive written in order, reading again only what the pool could not keep.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "terrakiln/src/archive_read.hpp"
#include "terrakiln/src/archive_set.hpp"
#include "terrakiln/src/archive_source.hpp"
#include "terrakiln/src/dat_archive.hpp"
#include "terrakiln/src/memory_pool.hpp"
#include "terrakiln/src/preflight.hpp"
#include "terrakiln/src/sha256.hpp"
#include "terrakiln/tests/counting_source.hpp"
#include "terrakiln/tests/dat_builder.hpp"
#include "terrakiln/tests/read_seams.hpp"
#include "testsupport/temp_dir.hpp"

namespace terrakiln {
namespace {

using testing::BlockOrder;
using testing::BuildOptions;
using testing::BuildRecord;
using testing::Bytes;
using testing::CountingSource;

ByteView view(const Bytes& bytes) {
    return {bytes.data(), bytes.size()};
}

std::vector<BuildRecord> records_of(std::size_t count, std::size_t length) {
    std::vector<BuildRecord> records;
    for (std::size_t i = 0; i < count; ++i) {
        Bytes payload(length + i % 7);
        for (std::size_t k = 0; k < payload.size(); ++k) {
            payload[k] = static_cast<std::byte>((k * 31 + i) & 0xFFU);
        }
        records.push_back({static_cast<std::uint32_t>(0x06000001 + i), std::move(payload)});
    }
    return records;
}

// What the walk passed, record by record, whatever the layout: id, length, soundness.
struct Passed {
    std::uint32_t id;
    std::uint32_t length;
    bool sound;
    bool operator==(const Passed&) const = default;
};

struct Scan {
    std::string sha256_hex;
    std::vector<Passed> passed;
    DatArchive archive;
};

// Keeps one record in 64, so that a few payloads can be read back through the kept entries.
bool kept(std::uint32_t id) {
    return id % 64 == 1;
}

Scan scan(const std::shared_ptr<const ArchiveSource>& source, MemoryPool* pool) {
    Scan result;
    const RecordPolicy policy{
        kept, [&result](const RecordRef& record) {
            result.passed.push_back({record.id, record.length, record.payload_sound});
        }};
    auto reading =
        read_archive_once(source, kStreamBuffer, nullptr, ReadPurpose::kWalk, {pool, policy});
    EXPECT_TRUE(reading.ok());
    result.sha256_hex = std::move(reading.value().sha256_hex);
    result.archive = std::move(reading.value().archive);
    return result;
}

struct Shape {
    const char* name;
    std::vector<BuildRecord> records;
    BuildOptions options;
    std::size_t pool;
    bool nodes_contiguous;  // each node's chain one run of blocks, read again in one piece
    bool forward;           // every chain runs forward: the links read again come a page a read
};

// The most node blocks a walk reads again: each node once, and once more each time the walk
// comes back to it from a child, had the pool made it let go of the node.
std::uint64_t node_blocks_read_again(const testing::DatImage& image) {
    std::uint64_t blocks = 0;
    for (const auto& node : image.nodes) {
        blocks += node.blocks.size() * (node.children.size() + 1);
    }
    return blocks;
}

// Each shape makes some structure of the read grow with the file (links that would fill a
// table, a path thousands of nodes deep, nodes the read passes before it knows of them); the
// pool is a small fraction of what that structure would hold.
TEST(ReadBudget, EveryShapeIsWalkedWithinASmallPoolAsTheInOrderArchiveIs) {
    const Shape shapes[] = {
        {"two chains interleaved block by block, 8-byte blocks",
         records_of(1500, 120),
         {8, 61, BlockOrder::kInterleaved},
         48 << 10U,
         false,
         false},
        {"many multi-block records in order, 256-byte blocks",
         records_of(3000, 2000),
         {256, 61, BlockOrder::kInOrder},
         48 << 10U,
         true,
         true},
        {"many multi-block records in random order",
         records_of(5000, 1000),
         {256, 61, BlockOrder::kRandom},
         48 << 10U,
         false,
         false},
        {"a deep tree written children-first, 64-byte blocks",
         records_of(1500, 20),
         {64, 1, BlockOrder::kChildrenFirst, true},
         48 << 10U,
         true,
         false},
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        BuildOptions in_order_options = shape.options;
        in_order_options.order = BlockOrder::kInOrder;
        const auto in_order = testing::build_dat(shape.records, in_order_options);
        const Scan reference = scan(std::make_shared<MemorySource>(view(in_order.bytes)), nullptr);
        ASSERT_TRUE(reference.archive.problems().empty()) << reference.archive.problems().front();
        ASSERT_EQ(reference.passed.size(), shape.records.size());

        const auto image = testing::build_dat(shape.records, shape.options);
        const auto source = std::make_shared<CountingSource>(image.bytes);
        MemoryPool pool(shape.pool);
        const Scan got = scan(source, &pool);
        EXPECT_LE(pool.peak(), pool.limit()) << "the reader's own accounting";
        EXPECT_EQ(pool.held(), 0U) << "everything given back";
        EXPECT_LT(pool.limit(), image.bytes.size() / image.block_size * 4)
            << "a pool smaller than a table of the links";
        EXPECT_EQ(got.sha256_hex, sha256_hex(view(image.bytes)).value());
        EXPECT_TRUE(got.archive.problems().empty()) << got.archive.problems().front();
        EXPECT_TRUE(got.archive.complete());
        EXPECT_EQ(got.passed, reference.passed);
        EXPECT_EQ(got.archive.blocks_walked(), reference.archive.blocks_walked());
        // Beside the one read, only nodes are read again, and links a page at a time; a node
        // whose chain is one run of blocks is read again in one piece.
        EXPECT_LE(got.archive.blocks_fetched(), node_blocks_read_again(image));
        EXPECT_LE(source->bytes_read(), image.bytes.size() +
                                            got.archive.blocks_fetched() * image.block_size +
                                            got.archive.links_fetched() * 4096);
        if (shape.nodes_contiguous) {
            const std::uint64_t stream_reads =
                (image.bytes.size() + kStreamBuffer - 1) / kStreamBuffer;
            const std::uint64_t node_blocks = image.nodes.front().blocks.size();
            EXPECT_LE(source->reads(), stream_reads + got.archive.links_fetched() +
                                           got.archive.blocks_fetched() / node_blocks + 1)
                << got.archive.blocks_fetched() << " node blocks read again";
        }
        if (shape.forward) {
            const std::uint64_t blocks = image.bytes.size() / image.block_size;
            EXPECT_GT(got.archive.links_fetched(), 0U) << "the pool holds too few of the links";
            EXPECT_LE(got.archive.links_fetched(), blocks / (4096 / image.block_size / 2));
        }
        ASSERT_EQ(got.archive.records().size(), reference.archive.records().size());
        for (const BuildRecord& record : shape.records) {
            if (kept(record.id)) {
                const RecordRef* entry = got.archive.find(record.id);
                ASSERT_NE(entry, nullptr) << hex_id(record.id);
                EXPECT_EQ(got.archive.payload(*entry), record.payload) << hex_id(record.id);
            } else {
                EXPECT_EQ(got.archive.find(record.id), nullptr) << "kept although not asked for";
            }
        }
    }
}

// Problems in every record: the first are listed, the rest only counted, within the pool; a
// block claimed twice is still put down to its first holder, found by walking again.
TEST(ReadBudget, AnArchiveOfManyProblemsKeepsTheirListWithinTheCap) {
    const struct {
        const char* name;
        std::uint64_t at;  // where every entry but the first points
        std::string first;
        std::string last_listed;
    } cases[] = {
        {"every entry at the header", 0,
         "payload of record 0x06000002: block at offset 0 overlaps the header",
         "payload of record 0x06000065: block at offset 0 overlaps the header"},
        {"every entry at the first record's block", 1,
         "payload of record 0x06000002: block at offset FIRST already belongs to payload of "
         "record 0x06000001",
         "payload of record 0x06000065: block at offset FIRST already belongs to payload of "
         "record 0x06000001"},
    };
    static constexpr std::size_t count = 20000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto image = testing::build_dat(records_of(count, 1), {256});
        const std::uint64_t first = image.payloads[0].blocks[0];
        for (std::size_t i = 1; i < image.payloads.size(); ++i) {
            image.set_entry_word(image.payloads[i].id, 2,
                                 static_cast<std::uint32_t>(c.at == 0 ? 0 : first));
        }
        const auto filled = [&](const std::string& text) {
            const auto at = text.find("FIRST");
            return at == std::string::npos
                       ? text
                       : text.substr(0, at) + std::to_string(first) + text.substr(at + 5);
        };
        MemoryPool pool(32 << 10U);
        const Scan got = scan(std::make_shared<MemorySource>(view(image.bytes)), &pool);
        EXPECT_LE(pool.peak(), pool.limit());
        ASSERT_EQ(got.archive.problems().size(), ProblemList::kListed);
        EXPECT_EQ(got.archive.problems_unlisted(), count - 1 - ProblemList::kListed);
        EXPECT_EQ(got.archive.problems().front(), filled(c.first));
        EXPECT_EQ(got.archive.problems().back(), filled(c.last_listed));
        EXPECT_EQ(got.passed.size(), count) << "the walk goes on past the listed ones";
    }
}

// The bake's read of its three archives in one small pool: of each, only the records a bake
// uses are kept, and the reserved ids the walk passed are listed up to the cap and counted.
TEST(ReadBudget, TheBakeKeepsOnlyTheRecordsItUsesAndListsReservedIdsUpToTheCap) {
    const foundation::TempDir scratch = testsupport::make_temp_dir("terrakiln-test");
    static constexpr std::size_t reserved = 150;
    auto portal_records = records_of(3000, 30);
    for (std::size_t i = 0; i < reserved; ++i) {
        portal_records.push_back(
            {static_cast<std::uint32_t>(0x06FF0000 + i), testing::bytes_of("reserved")});
    }
    portal_records.push_back({testing::kRegion, testing::region_payload()});
    auto cell_records = records_of(3000, 30);
    cell_records.push_back({testing::landblock_id(0xA9B4), testing::landblock_payload(0xA9B4)});
    testing::DatSet set;
    set.portal = testing::build_dat(portal_records, {256});
    set.cell = testing::build_dat(cell_records, {256});
    // Reserved ids out of order in the local archive: listed ascending all the same.
    auto local_records = records_of(3000, 30);
    for (const std::uint32_t id : {0x06FF0001U, 0x06FF0002U, 0x06FF0003U}) {
        local_records.push_back({id, testing::bytes_of("reserved")});
    }
    set.local = testing::build_dat(local_records, {256});
    set.local.set_entry_word(0x06FF0001, 1, 0x06FF0009);
    set.write(scratch.path());

    static constexpr std::size_t limit = 96 << 10U;
    std::size_t peak = 0;
    const testing::SeamsSet seams([&peak](ReadSeams& seam) {
        seam.pool_limit = limit;
        seam.after_read = [&peak](const MemoryPool& pool) { peak = pool.peak(); };
    });
    const auto loaded = load_archives(scratch.path());
    ASSERT_TRUE(loaded.ok()) << loaded.error().message;
    EXPECT_GT(peak, 0U);
    EXPECT_LE(peak, limit);
    const ArchiveSet& archives = loaded.value();
    ASSERT_EQ(archives[kPortal].archive.records().size(), 1U);
    EXPECT_EQ(archives[kPortal].archive.records()[0].id, testing::kRegion);
    ASSERT_EQ(archives[kCell].archive.records().size(), 1U);
    EXPECT_EQ(archives[kCell].archive.records()[0].id, testing::landblock_id(0xA9B4));
    EXPECT_TRUE(archives[kLocal].archive.records().empty());
    EXPECT_EQ(archives[kPortal].reserved.listed.size(), ProblemList::kListed);
    EXPECT_EQ(archives[kPortal].reserved.unlisted, reserved - ProblemList::kListed);
    EXPECT_EQ(archives[kLocal].reserved.listed,
              (std::vector<std::uint32_t>{0x06FF0002, 0x06FF0003, 0x06FF0009}));

    const PreflightOutcome outcome = run_preflight(archives, {false, {0xA9B4}});
    const auto reserved_line = [](const LoadedArchive& archive, const char* id) {
        return "error: " + archive.shown + ": record " + id +
               " is modder-allocated; ids 0x..FF.... are reserved for modifications and cannot "
               "be baked in ace-compat mode";
    };
    const auto out_of_order = [&](std::uint32_t id) {
        const auto& payload = set.local.payload(id);
        return "error: " + archives[kLocal].shown + ": record " + hex_id(id) +
               " in the directory node at offset " +
               std::to_string(set.local.nodes[payload.node].blocks[0]) +
               " does not come after record 0x06FF0009 (ids must ascend through the tree)";
    };
    const std::vector<std::string> local_lines{out_of_order(0x06FF0002), out_of_order(0x06FF0003)};
    ASSERT_EQ(outcome.problems.size(), ProblemList::kListed + 1 + 5);
    EXPECT_EQ(std::vector(outcome.problems.begin(), outcome.problems.begin() + 2), local_lines);
    EXPECT_EQ(outcome.problems[2], reserved_line(archives[kPortal], "0x06FF0000"));
    EXPECT_EQ(outcome.problems[101], reserved_line(archives[kPortal], "0x06FF0063"));
    EXPECT_EQ(std::vector(outcome.problems.begin() + 102, outcome.problems.end()),
              (std::vector<std::string>{
                  reserved_line(archives[kLocal], "0x06FF0002"),
                  reserved_line(archives[kLocal], "0x06FF0003"),
                  reserved_line(archives[kLocal], "0x06FF0009"),
                  "error: " + archives[kPortal].shown + ": 50 more problems not listed"}));
    EXPECT_EQ(outcome.problems_found, reserved + 5);
}

// A directory that repeats a kept id keeps it once, the first walked, and what it keeps on the
// way stays bounded by the ids, not by the repeats.
TEST(ReadBudget, ARepeatedKeptIdIsKeptOnceWithinThePool) {
    static constexpr std::size_t repeats = 20000;
    auto image = testing::build_dat(records_of(repeats, 1), {256});
    for (const auto& payload : std::vector(image.payloads)) {
        image.set_entry_word(payload.id, 1, 0x06000001);
    }
    MemoryPool pool(96 << 10U);
    const Scan got = scan(std::make_shared<MemorySource>(view(image.bytes)), &pool);
    EXPECT_LE(pool.peak(), pool.limit());
    ASSERT_EQ(got.archive.records().size(), 1U);
    EXPECT_EQ(got.archive.records()[0].first_block, image.payloads[0].blocks[0]);
    EXPECT_EQ(got.archive.problems_unlisted() + got.archive.problems().size(), repeats - 1)
        << "each repeat is out of order";
}

// Memory running out in the read is one line naming the archive, not an exception.
TEST(ReadBudget, MemoryRunningOutIsAnErrorNamingTheArchive) {
    const foundation::TempDir scratch = testsupport::make_temp_dir("terrakiln-test");
    testing::clean_set().write(scratch.path());
    const testing::SeamsSet seams([](ReadSeams& seam) {
        seam.pread = [](int, void*, std::size_t, off_t) -> ssize_t { throw std::bad_alloc(); };
    });
    const auto loaded = load_archives(scratch.path());
    ASSERT_FALSE(loaded.ok());
    const std::string message = loaded.error().message;
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    EXPECT_TRUE(message.ends_with(".dat': memory ran out while it was being read")) << message;
    const std::string prefix = shown_input(scratch.path(), "client_");
    EXPECT_TRUE(message.starts_with(prefix.substr(0, prefix.size() - 1))) << message;
}

}  // namespace
}  // namespace terrakiln
