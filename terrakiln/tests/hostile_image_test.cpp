// The reader and pre-flight on hostile images, through the very checks the fuzz target makes: the
// inputs the fuzzer was seeded with or once crashed on, and builder images whose links and
// directory words are rewritten at random.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>

#include "terrakiln/fuzz/image_check.hpp"
#include "terrakiln/src/dat_archive.hpp"
#include "terrakiln/src/memory_pool.hpp"
#include "terrakiln/tests/dat_builder.hpp"

#ifndef TERRAKILN_FUZZ_DIR
#error "TERRAKILN_FUZZ_DIR must name terrakiln/fuzz"
#endif

namespace terrakiln {
namespace {

using testing::Bytes;

Bytes read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> chars{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
    Bytes bytes(chars.size());
    std::transform(chars.begin(), chars.end(), bytes.begin(),
                   [](char c) { return static_cast<std::byte>(c); });
    return bytes;
}

ByteView view(const Bytes& bytes) {
    return {bytes.data(), bytes.size()};
}

void expect_invariants(const Bytes& image, const std::string& label) {
    const auto broken = fuzz::check_archive_image(view(image));
    for (const std::string& what : broken) {
        ADD_FAILURE() << label << ": " << what;
    }
}

// Every file under regressions/ is an input the fuzz target once failed on; corpus/ holds its
// seeds, one of which passes pre-flight so that the bake-side checks run too.
TEST(HostileImages, SeedsAndFuzzRegressionsKeepEveryInvariant) {
    std::size_t replayed = 0;
    std::size_t sound = 0;
    for (const char* sub : {"corpus", "regressions"}) {
        const auto dir = std::filesystem::path(TERRAKILN_FUZZ_DIR) / sub;
        if (!std::filesystem::exists(dir)) {
            continue;  // no regression kept yet
        }
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            if (!entry.is_regular_file() || entry.path().filename().string().starts_with(".")) {
                continue;
            }
            const Bytes image = read_bytes(entry.path());
            expect_invariants(image, entry.path().filename().string());
            sound += DatArchive::scan(view(image)).problems().empty() ? 1 : 0;
            ++replayed;
        }
    }
    EXPECT_GE(replayed, 5U) << "the seed corpus is missing";
    EXPECT_GE(sound, 4U) << "the seeds should be well-formed archives";
}

// Links and the words that start chains are the ones that make walks loop, share blocks or leave
// the file: each round points a few of them at random blocks (aligned or not, inside the file or
// just past it), so that cycles of every length and shape appear, and the walk must still read
// no more blocks than the file has.
TEST(HostileImages, NoWalkReadsMoreBlocksThanTheFileHas) {
    struct Shape {
        std::size_t records;
        std::size_t payload;
        testing::BuildOptions options;
    };
    const std::vector<Shape> shapes = {
        {40, 150, {64, 3}}, {120, 30, {256, 4}}, {9, 2000, {128, 2}}};
    std::mt19937 random(61);
    std::size_t loops_seen = 0;
    for (const Shape& shape : shapes) {
        std::vector<testing::BuildRecord> records;
        for (std::size_t i = 0; i < shape.records; ++i) {
            records.push_back({static_cast<std::uint32_t>(0x06000000 + 3 * i),
                               Bytes(shape.payload + i % 7, std::byte{0x5A})});
        }
        const testing::DatImage base = testing::build_dat(records, shape.options);
        const std::uint64_t block_size = base.block_size;
        const std::uint64_t blocks = base.bytes.size() / block_size;
        // The header's blocks hold no links; overwriting them would only break the header.
        const std::uint64_t header_blocks = (400 + block_size - 1) / block_size;
        // `blocks` itself is the first offset past the end.
        std::uniform_int_distribution<std::uint64_t> any_block(0, blocks);
        // Lengths up to the whole file's data, so that a chain may have to be long.
        std::uniform_int_distribution<std::uint32_t> any_length(
            0, static_cast<std::uint32_t>(blocks * (block_size - 4)));
        std::uniform_int_distribution<int> choice(0, 11);
        for (int round = 0; round < 300; ++round) {
            testing::DatImage image = base;
            const int edits = 1 + round % 6;
            for (int e = 0; e < edits; ++e) {
                std::uint64_t target = any_block(random) * block_size;
                if (choice(random) == 0) {
                    target += 1 + any_block(random) % (block_size - 1);  // misaligned
                }
                const auto value = static_cast<std::uint32_t>(target);
                const int what = choice(random);
                if (what < 5) {
                    // The link of a random block of the file.
                    const std::uint64_t block =
                        (header_blocks + any_block(random) % (blocks - header_blocks)) * block_size;
                    image.set_u32(block, value);
                } else if (what < 8) {
                    // A child offset of a node that has children.
                    const auto& node = image.nodes[any_block(random) % image.nodes.size()];
                    const auto index = static_cast<std::size_t>(&node - image.nodes.data());
                    if (!node.children.empty()) {
                        image.set_node_u32(index, 4 * (any_block(random) % node.children.size()),
                                           value);
                    }
                } else {
                    // The first block or the length of an entry.
                    const auto& payload = image.payloads[any_block(random) % image.payloads.size()];
                    if (what < 10) {
                        image.set_entry_word(payload.id, 2, value);
                    } else {
                        // A long length, and the chain's last link pointed back into the chain:
                        // unless the revisit is caught, the walk goes round until the length is
                        // gathered.
                        image.set_entry_word(payload.id, 3, any_length(random));
                        if (what == 11) {
                            image.set_u32(
                                payload.blocks.back(),
                                static_cast<std::uint32_t>(
                                    payload.blocks[any_block(random) % payload.blocks.size()]));
                        }
                    }
                }
            }
            const DatArchive archive = DatArchive::scan(view(image.bytes));
            ASSERT_TRUE(archive.walked());
            EXPECT_LE(archive.blocks_walked(), blocks);
            {
                // In a pool too small for anything but the claims, everything the walk lacks is
                // read again, and it finds the very same problems and records.
                MemoryPool pool(1024);
                const DatArchive pooled =
                    DatArchive::scan(std::make_shared<MemorySource>(view(image.bytes)), {},
                                     kStreamBuffer, {&pool, {}});
                EXPECT_EQ(pooled.problems(), archive.problems());
                EXPECT_EQ(pooled.problems_unlisted(), archive.problems_unlisted());
                EXPECT_EQ(pooled.complete(), archive.complete());
                EXPECT_EQ(pooled.blocks_walked(), archive.blocks_walked());
                ASSERT_EQ(pooled.records().size(), archive.records().size());
                for (std::size_t i = 0; i < archive.records().size(); ++i) {
                    EXPECT_EQ(pooled.records()[i].id, archive.records()[i].id);
                    EXPECT_EQ(pooled.records()[i].payload_sound,
                              archive.records()[i].payload_sound);
                }
            }
            for (const std::string& problem : archive.problems()) {
                if (problem.find("loops") != std::string::npos ||
                    problem.find("cycle in the tree") != std::string::npos) {
                    ++loops_seen;
                    break;
                }
            }
            expect_invariants(image.bytes, "shape of " + std::to_string(shape.records) +
                                               " records, round " + std::to_string(round));
        }
    }
    // The edits must really have made loops, or the bound was never put to the test.
    EXPECT_GT(loops_seen, 50U);
}

}  // namespace
}  // namespace terrakiln
