// The archive reader over well-formed images of many shapes, and over hostile ones.

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "terrakiln/src/dat_archive.hpp"
#include "terrakiln/tests/dat_builder.hpp"

namespace terrakiln {
namespace {

using testing::BuildOptions;
using testing::BuildRecord;
using testing::Bytes;

Bytes patterned(std::size_t length, std::uint32_t seed) {
    Bytes bytes(length);
    for (std::size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<std::byte>((i * 31 + std::size_t{seed} * 7 + i / 256) & 0xFFU);
    }
    return bytes;
}

ByteView view(const Bytes& bytes) {
    return {bytes.data(), bytes.size()};
}

struct WellFormedCase {
    const char* name;
    std::vector<BuildRecord> records;
    BuildOptions options;
    std::size_t min_levels;
};

std::vector<BuildRecord> many(std::size_t count, std::size_t length) {
    std::vector<BuildRecord> records;
    for (std::size_t i = 0; i < count; ++i) {
        const auto id = static_cast<std::uint32_t>(0x0A000000 + i * 0x10001);
        records.push_back({id, patterned(length + i % 5, id)});
    }
    return records;
}

std::vector<WellFormedCase> well_formed_cases() {
    return {
        {"no record", {}, {}, 1},
        {"one record", {{0x13000000, patterned(1140, 1)}}, {}, 1},
        {"empty payload", {{0x06000001, {}}}, {}, 1},
        {"payload of exactly one block", {{0x06000001, patterned(1020, 2)}}, {}, 1},
        {"multi-block payload",
         {{0x06000001, patterned(5000, 3)}, {0x06000002, patterned(1021, 4)}},
         {},
         1},
        {"a full root node", many(61, 30), {}, 1},
        {"hundreds of records over several levels", many(500, 40), {1024, 4}, 4},
        {"two levels of full nodes", many(61 * 62 + 61, 8), {}, 2},
        {"small blocks: nodes and payloads over long chains", many(40, 300), {64, 5}, 2},
        {"block size whose data part is not word-aligned", many(30, 50), {23, 3}, 3},
        {"large blocks", many(100, 6000), {4096, 61}, 2},
    };
}

TEST(DatArchiveReader, ReadsEveryRecordOfWellFormedArchives) {
    for (const WellFormedCase& c : well_formed_cases()) {
        SCOPED_TRACE(c.name);
        const testing::DatImage image = testing::build_dat(c.records, c.options);
        ASSERT_GE(image.levels(), c.min_levels) << "the builder did not make the tree asked for";
        const DatArchive archive = DatArchive::scan(view(image.bytes));
        EXPECT_TRUE(archive.problems().empty()) << archive.problems().front();
        EXPECT_TRUE(archive.walked());
        EXPECT_TRUE(archive.complete());
        EXPECT_EQ(archive.block_size(), c.options.block_size);
        ASSERT_EQ(archive.records().size(), c.records.size());
        for (const BuildRecord& expected : c.records) {
            const RecordRef* found = archive.find(expected.id);
            ASSERT_NE(found, nullptr) << std::hex << expected.id;
            EXPECT_TRUE(found->payload_sound);
            EXPECT_EQ(archive.payload(*found), expected.payload) << std::hex << expected.id;
        }
        EXPECT_EQ(archive.find(0x7FFFFFFF), nullptr);
    }
}

// The builder lays a one-record archive out exactly as the suite's fixtures are: the clean cell
// archive has these and only these nonzero bytes. So the reader is known to be tested against
// the layout the suite hands to the tool.
TEST(DatArchiveReader, BuilderMatchesTheFixtureLayoutByteForByte) {
    const testing::DatImage cell =
        testing::build_dat({{0xA9B4FFFF, testing::landblock_payload(0xA9B4)}});
    const std::map<std::size_t, unsigned> expected = {
        {320, 0x42},  {321, 0x54},  {325, 0x04},  {329, 0x10},  {332, 0x01},  {353, 0x04},
        {1025, 0x08}, {1276, 0x01}, {1284, 0xFF}, {1285, 0xFF}, {1286, 0xB4}, {1287, 0xA9},
        {1289, 0x0C}, {1292, 0xFC}, {3076, 0xFF}, {3077, 0xFF}, {3078, 0xB4}, {3079, 0xA9}};
    ASSERT_EQ(cell.bytes.size(), 4096U);
    std::map<std::size_t, unsigned> nonzero;
    for (std::size_t i = 0; i < cell.bytes.size(); ++i) {
        if (cell.bytes[i] != std::byte{0}) {
            nonzero[i] = static_cast<unsigned>(cell.bytes[i]);
        }
    }
    EXPECT_EQ(nonzero, expected);
    EXPECT_EQ(testing::build_dat({}).bytes.size(), 3072U);
}

// Whatever the bytes say, a scan ends, reads nothing outside the image (the sanitizer build
// checks that), and hands out payloads only for records whose chain it walked whole.
TEST(DatArchiveReader, SurvivesCorruptedImages) {
    const testing::DatImage base = testing::build_dat(many(120, 700), {256, 4});
    std::mt19937 random(20240517);
    std::uniform_int_distribution<std::size_t> position(0, base.bytes.size() - 1);
    std::uniform_int_distribution<unsigned> byte(0, 255);
    std::size_t refused = 0;
    for (int round = 0; round < 400; ++round) {
        Bytes bytes = base.bytes;
        const int flips = 1 + round % 8;
        for (int i = 0; i < flips; ++i) {
            // Aim half of the damage at the directory and links, where it matters most.
            const std::size_t at = round % 2 == 0 ? position(random) : position(random) % 4096;
            bytes[at] = static_cast<std::byte>(byte(random));
        }
        const DatArchive archive = DatArchive::scan(view(bytes));
        refused += archive.problems().empty() ? 0 : 1;
        for (const RecordRef& record : archive.records()) {
            const auto payload = archive.payload(record);
            EXPECT_EQ(payload.has_value(), record.payload_sound);
            if (payload) {
                EXPECT_EQ(payload->size(), record.length);
            }
        }
    }
    EXPECT_GT(refused, 0U);
}

TEST(DatArchiveReader, PayloadPrefixFollowsTheChainOnlyAsFarAsItNeeds) {
    // 64-byte blocks carry 60 data bytes: 200 bytes take blocks of 60, 60, 60 and 20.
    const Bytes expected = patterned(200, 9);
    testing::DatImage image = testing::build_dat({{0x06000001, expected}}, {64, 61});
    const DatArchive archive = DatArchive::scan(view(image.bytes));
    ASSERT_TRUE(archive.problems().empty()) << archive.problems().front();
    const RecordRef record = *archive.find(0x06000001);
    for (const std::size_t limit :
         {0UL, 1UL, 59UL, 60UL, 61UL, 120UL, 181UL, 199UL, 200UL, 201UL, std::size_t{1} << 40U}) {
        SCOPED_TRACE(limit);
        const auto prefix = archive.payload_prefix(record, limit);
        ASSERT_TRUE(prefix.has_value());
        EXPECT_EQ(*prefix, Bytes(expected.begin(),
                                 expected.begin() + static_cast<std::ptrdiff_t>(
                                                        std::min<std::size_t>(limit, 200))));
    }

    // The archive reads the image in place, so links broken after the walk show which blocks a
    // prefix visits: the first two blocks serve 120 bytes whatever follows them.
    const std::uint64_t second = image.payload(0x06000001).blocks[1];
    for (const std::uint32_t link : {0U, 64U, static_cast<std::uint32_t>(image.bytes.size())}) {
        SCOPED_TRACE(link);
        image.set_u32(second, link);
        EXPECT_TRUE(archive.payload_prefix(record, 120).has_value());
        EXPECT_FALSE(archive.payload_prefix(record, 121).has_value());
        EXPECT_FALSE(archive.payload(record).has_value());
    }
}

TEST(DatArchiveReader, NoPrefixOfAPayloadWhoseChainEndsEarly) {
    testing::DatImage image = testing::build_dat({{0x06000001, patterned(200, 9)}}, {64, 61});
    image.set_u32(image.payload(0x06000001).blocks[1], 0);
    const DatArchive archive = DatArchive::scan(view(image.bytes));
    ASSERT_FALSE(archive.problems().empty());
    EXPECT_NE(archive.problems().front().find("its chain ends after 120 of 200 bytes"),
              std::string::npos)
        << archive.problems().front();
    const RecordRef record = *archive.find(0x06000001);
    EXPECT_FALSE(record.payload_sound);
    // The first block is there, but a payload whose chain is broken is not handed out in part.
    EXPECT_FALSE(archive.payload_prefix(record, 1).has_value());
}

TEST(DatArchiveReader, ChainsThatPointBackAreCutAtTheFirstRevisit) {
    // Every link of every block points at the root node's first block: without the claim on each
    // block, reading a node or payload would loop for as long as its length allows.
    testing::DatImage image = testing::build_dat(many(10, 3000), {1024, 3});
    const std::uint32_t root = image.u32(testing::kRootField);
    for (std::uint64_t block = 1024; block < image.bytes.size(); block += 1024) {
        image.set_u32(block, root);
    }
    const DatArchive archive = DatArchive::scan(view(image.bytes));
    EXPECT_FALSE(archive.complete());
    ASSERT_FALSE(archive.problems().empty());
    EXPECT_NE(archive.problems().front().find("is reached a second time (the chain loops)"),
              std::string::npos)
        << archive.problems().front();
}

// A directory whose every entry points at the header: one problem per record, of which the
// archive keeps only the first few as texts and counts the rest.
TEST(DatArchiveReader, KeepsTheFirstProblemsAndCountsTheRest) {
    for (const std::size_t records : {ProblemList::kListed, ProblemList::kListed + 250}) {
        SCOPED_TRACE(records);
        auto image = testing::build_dat(testing::numbered_records(records));
        for (const auto& payload : std::vector(image.payloads)) {
            image.set_entry_word(payload.id, 2, 0);
        }
        const DatArchive archive = DatArchive::scan({image.bytes.data(), image.bytes.size()});
        ASSERT_EQ(archive.problems().size(), ProblemList::kListed);
        EXPECT_EQ(archive.problems_unlisted(), records - ProblemList::kListed);
        EXPECT_EQ(archive.problems().back(),
                  "payload of record " + hex_id(image.payloads[ProblemList::kListed - 1].id) +
                      ": block at offset 0 overlaps the header");
        EXPECT_EQ(archive.records().size(), records) << "the walk goes on past the listed ones";
    }
}

}  // namespace
}  // namespace terrakiln
