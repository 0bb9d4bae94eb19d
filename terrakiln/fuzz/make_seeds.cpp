// Writes the fuzz target's seed corpus: small archives made by the test-side builder, in shapes
// that reach every part of the reader (multi-block nodes, a deeper tree, an odd block size, a
// modder-allocated id, an image that passes pre-flight). Run once; the outputs live in corpus/.
//
//   terrakiln_fuzz_seeds terrakiln/fuzz/corpus

#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "terrakiln/tests/dat_builder.hpp"

using namespace terrakiln::testing;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: terrakiln_fuzz_seeds DIR\n";
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    const Bytes landblock = landblock_payload(
        0xA9B4, [](std::size_t k) { return static_cast<std::uint16_t>(k * 3); },
        [](std::size_t k) { return static_cast<std::uint8_t>(k); });
    HeightValues heights{};
    for (std::size_t i = 0; i < heights.size(); ++i) {
        heights[i] = static_cast<float>(i) * 0.25F;
    }
    // No record at all; 128-byte blocks, so the root node spans a chain of 14 blocks.
    build_dat({}, {128, 61}).write(dir / "empty-b128.dat");
    // A region and a landblock: pre-flight passes and the landblock is rendered.
    build_dat({{kRegion, region_payload(heights)}, {landblock_id(0xA9B4), landblock}}, {256, 61})
        .write(dir / "region-landblock-b256.dat");
    // One record per node of a two-level tree (fan-out 1).
    build_dat({{0x06000001, bytes_of("a")}, {0x06000002, bytes_of("bb")}, {0x06000003, {}}},
              {128, 1})
        .write(dir / "tree-b128.dat");
    // The suite's clean cell archive, byte for byte: 1024-byte blocks.
    build_dat({{landblock_id(0xA9B4), landblock_payload(0xA9B4)}}).write(dir / "cell-b1024.dat");
    // A block whose data part is not word-aligned, and a modder-allocated id.
    build_dat({{0x01FF0001, bytes_of("unused-payload-bytes")}}, {23, 61})
        .write(dir / "modder-b23.dat");
    return EXIT_SUCCESS;
}
