// Writes a DAT directory for timing the bake tool: a portal archive with the region record, a
// cell archive with every landblock 0xXXYY for XX, YY in 0x00..0xFE (255 x 255 = 65,025 records)
// and an empty local archive; or, with "suite", the preflight suite's clean inputs (the region,
// landblock 0xA9B4, no local record), byte for byte as the suite writes them.
//
//   terrakiln_make_bench_dats OUT_DIR [SIDE | suite]   (SIDE landblocks per axis, default 255)

#include <charconv>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include "terrakiln/tests/dat_builder.hpp"
#include "testsupport/tool_args.hpp"

namespace {

constexpr const char* kUsage =
    "usage: terrakiln_make_bench_dats [--] OUT_DIR [SIDE | suite]\n"
    "Writes the three DAT archives for timing the bake tool into OUT_DIR (created if missing):\n"
    "SIDE x SIDE landblocks (1..256, default 255), or with 'suite' the suite's clean inputs.\n";

// SIDE as a whole decimal number in 1..256, or nothing.
std::optional<unsigned> parse_side(const std::string& text) {
    unsigned side = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, side);
    if (error != std::errc() || stop != end || side == 0 || side > 256) {
        return std::nullopt;
    }
    return side;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace terrakiln::testing;
    const testsupport::ToolArgs args = testsupport::read_tool_args(argc, argv, 1, 2);
    if (const auto answered =
            testsupport::answer_help_or_refusal(args, "terrakiln_make_bench_dats", kUsage)) {
        return *answered;
    }
    const bool suite = args.positional.size() == 2 && args.positional[1] == "suite";
    const std::optional<unsigned> side =
        args.positional.size() == 2 ? parse_side(args.positional[1]) : 255U;
    if (!suite && !side) {
        std::cerr << "terrakiln_make_bench_dats: SIDE must be a number in 1..256 or 'suite', not '"
                  << args.positional[1] << "'\n";
        return 2;
    }
    try {
        const std::filesystem::path out = args.positional[0];
        if (suite) {
            std::filesystem::create_directories(out);
            clean_set({0xA9B4}).write(out);
            std::cout << "wrote the suite's clean inputs to " << out.string() << '\n';
            return 0;
        }
        std::filesystem::create_directories(out);
        HeightValues heights{};
        for (std::size_t i = 0; i < heights.size(); ++i) {
            heights[i] = static_cast<float>(i) * 2.0F;
        }
        std::vector<BuildRecord> cell;
        cell.reserve(std::size_t{*side} * *side);
        for (unsigned x = 0; x < *side; ++x) {
            for (unsigned y = 0; y < *side; ++y) {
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
        std::cout << "wrote " << std::size_t{*side} * *side << " landblocks to " << out.string()
                  << '\n';
    } catch (const std::exception& error) {
        std::cerr << "terrakiln_make_bench_dats: " << error.what() << '\n';
        return 1;
    }
    return 0;
}
