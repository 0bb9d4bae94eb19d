// Writes a DAT directory for timing the bake tool: a portal archive with the region record, a
// cell archive with every landblock 0xXXYY for XX, YY in 0x00..0xFE (255 x 255 = 65,025 records)
// and an empty local archive; or, with "suite", the preflight suite's clean inputs (the region,
// landblock 0xA9B4, no local record), byte for byte as the suite writes them.
//
//   terrakiln_make_bench_dats OUT_DIR [SIDE | suite]   (SIDE landblocks per axis, default 255)

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>

#include "terrakiln/tests/dat_builder.hpp"

int main(int argc, char** argv) {
    using namespace terrakiln::testing;
    if (argc < 2 || argc > 3) {
        std::cerr << "usage: terrakiln_make_bench_dats OUT_DIR [SIDE | suite]\n";
        return 2;
    }
    try {
        if (argc == 3 && std::string(argv[2]) == "suite") {
            std::filesystem::create_directories(argv[1]);
            clean_set({0xA9B4}).write(argv[1]);
            std::cout << "wrote the suite's clean inputs to " << argv[1] << '\n';
            return 0;
        }
        const unsigned side = argc == 3 ? static_cast<unsigned>(std::stoul(argv[2])) : 255U;
        if (side == 0 || side > 256) {
            std::cerr << "SIDE must be 1..256\n";
            return 2;
        }
        const std::filesystem::path out = argv[1];
        std::filesystem::create_directories(out);
        HeightValues heights{};
        for (std::size_t i = 0; i < heights.size(); ++i) {
            heights[i] = static_cast<float>(i) * 2.0F;
        }
        std::vector<BuildRecord> cell;
        cell.reserve(std::size_t{side} * side);
        for (unsigned x = 0; x < side; ++x) {
            for (unsigned y = 0; y < side; ++y) {
                const auto landblock = static_cast<std::uint16_t>(x << 8U | y);
                cell.push_back(
                    {landblock_id(landblock),
                     landblock_payload(
                         landblock,
                         [&](std::size_t k) { return static_cast<std::uint16_t>(k + x); },
                         [&](std::size_t k) { return static_cast<std::uint8_t>(k + y); })});
            }
        }
        const DatSet set{build_dat({{kRegion, region_payload(heights)}}),
                         build_dat(std::move(cell)), build_dat({})};
        set.write(out);
        std::cout << "wrote " << std::size_t{side} * side << " landblocks to " << out.string()
                  << '\n';
    } catch (const std::exception& error) {
        std::cerr << "terrakiln_make_bench_dats: " << error.what() << '\n';
        return 1;
    }
    return 0;
}
