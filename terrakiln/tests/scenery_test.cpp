// Decoding a landblock against its region's height table, and the scenery and sidecar texts.

#include <gtest/gtest.h>

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "terrakiln/src/landblock.hpp"
#include "terrakiln/src/scenery.hpp"
#include "terrakiln/src/sidecar.hpp"
#include "terrakiln/tests/dat_builder.hpp"

namespace terrakiln {
namespace {

// Builds payloads and vertex grids in memory and checks the decoders and text renderers against
// values worked out separately in each test. Payload bytes reach the decoders through this view,
// which borrows them, so the vector must outlive its use. A region payload gives the height table,
// and a landblock payload decoded against that table gives a grid of 81 vertices. Rendering is
// tested from hand-filled grids, both directly and with line ends spelled in advance, and the two
// ways must give identical text.
ByteView view(const testing::Bytes& bytes) {
    return {bytes.data(), bytes.size()};
}

TEST(Landblock, DecodesEveryVertexThroughTheHeightTable) {
    testing::HeightValues heights{};
    for (std::size_t i = 0; i < heights.size(); ++i) {
        // Each index gets its own height, from -7 in steps of a quarter. These are exact in a
        // float, so the comparison below can be exact.
        heights[i] = static_cast<float>(i) * 0.25F - 7.0F;
    }
    const auto region = testing::region_payload(heights);
    // Terrain rises and height indices fall with k, ending at 61680 and 95 for k = 80. No two
    // vertices share a value, so a swapped or shifted vertex is caught.
    const auto payload = testing::landblock_payload(
        0x1234, [](std::size_t k) { return static_cast<std::uint16_t>(0xF000 + k * 3); },
        [](std::size_t k) { return static_cast<std::uint8_t>(255 - k * 2); });
    const auto table = decode_height_table(view(region));
    ASSERT_TRUE(table.has_value());
    const auto grid = decode_landblock(view(payload), *table);
    ASSERT_TRUE(grid.has_value());
    for (std::size_t k = 0; k < kVertexCount; ++k) {
        SCOPED_TRACE(k);
        const Vertex& vertex = (*grid)[k];
        // Vertices are stored with y running fastest: k = 11 is x 1, y 2.
        EXPECT_EQ(vertex.x, k / 9);
        EXPECT_EQ(vertex.y, k % 9);
        EXPECT_EQ(vertex.terrain, 0xF000 + k * 3);
        EXPECT_EQ(vertex.height_index, 255 - k * 2);
        EXPECT_EQ(vertex.height, heights[255 - k * 2]);
    }
}

TEST(Landblock, RefusesPayloadsOfTheWrongSize) {
    const HeightTable heights{};
    auto payload = testing::landblock_payload(0x0101);
    // One byte short first, then 253 bytes, so both too little and too much are refused.
    payload.pop_back();
    EXPECT_FALSE(decode_landblock(view(payload), heights).has_value());
    payload.resize(253);
    EXPECT_FALSE(decode_landblock(view(payload), heights).has_value());
    // The table is 256 floats, 1024 bytes, after the first 48. One byte less is refused, and
    // exactly that much is enough.
    EXPECT_FALSE(decode_height_table(view(testing::region_payload({}, 48 + 1023))).has_value());
    EXPECT_TRUE(decode_height_table(view(testing::region_payload({}, 48 + 1024))).has_value());
}

TEST(Scenery, WritesAHeaderThenEveryVertexInShortestForm) {
    VertexGrid grid{};
    const float heights[] = {0.0F,        0.1F,        -0.0F,         1e-7F,
                             16777216.0F, 1.0F / 3.0F, 3.4028235e38F, 100.5F};
    // The shorter of fixed and exponent form is expected: 1e-07 rather than 0.0000001, but
    // 16777216 rather than 1.6777216e+07. Negative zero keeps its sign.
    const char* spelled[] = {"0",          "0.1",           "-0",   "1e-07", "16777216",
                             "0.33333334", "3.4028235e+38", "100.5"};
    for (std::size_t k = 0; k < grid.size(); ++k) {
        // The last vertex takes the largest terrain and index, 65535 and 255. The others count up,
        // and the eight heights repeat in turn.
        grid[k] = Vertex{static_cast<std::uint8_t>(k / 9), static_cast<std::uint8_t>(k % 9),
                         static_cast<std::uint16_t>(k == 80 ? 65535 : k * 100),
                         static_cast<std::uint8_t>(k == 80 ? 255 : k), heights[k % 8]};
    }
    const std::string text = render_scenery(0x0A0B, 0x13000000, "ace-compat", grid);
    std::vector<std::string> split;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        split.push_back(text.substr(start, end - start));
    }
    // start moves past each line feed found, so it reaches the end of the text only if the last
    // character is one.
    ASSERT_EQ(start, text.size()) << "the last line must end with a line feed";
    ASSERT_EQ(split.size(), 82U);
    EXPECT_EQ(split[0],
              R"({"landblock":"0x0A0B","region":"0x13000000","mode":"ace-compat","vertices":81})");
    for (std::size_t k = 0; k < grid.size(); ++k) {
        const std::string expected =
            R"({"x":)" + std::to_string(k / 9) + R"(,"y":)" + std::to_string(k % 9) +
            R"(,"terrain":)" + std::to_string(k == 80 ? 65535 : k * 100) + R"(,"height_index":)" +
            std::to_string(k == 80 ? 255 : k) + R"(,"height":)" + spelled[k % 8] + "}";
        EXPECT_EQ(split[k + 1], expected);
    }
    // The id is padded to four upper-case digits.
    EXPECT_EQ(scenery_file_name(0x00FF), "0x00FF.scenery.jsonl");
}

// The bound under which a file in a scenery file's place is read through holds every scenery
// file: one with every number at its longest fits in a sixth of it.
TEST(Scenery, TheLongestSceneryFileIsFarUnderTheBoundOnWhatIsRead) {
    VertexGrid grid{};
    // x and y of 255 are beyond any real grid and only add length. A vertex line comes to 77
    // bytes, so 81 of them take 6237, well within the 11264 checked below.
    grid.fill(Vertex{255, 255, 65535, 255, -1.17549435e-38F});
    const std::string text = render_scenery(0xFFFF, 0xFFFFFFFF, "ace-compat", grid);
    EXPECT_LT(text.size(), std::size_t{11} << 10U);
    EXPECT_LT(text.size() * 6, kMaxSceneryFileBytes);
}

// With no format or precision given, to_chars writes the shortest text that reads back as the same
// float. It adds no terminating null, so the string is cut at result.ptr.
std::string spelled_by_to_chars(float height) {
    std::array<char, 64> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), height);
    return {buffer.data(), result.ptr};
}

TEST(Scenery, HeightsSpelledOnceMatchToCharsForEveryKindOfFloat) {
    HeightTable table{};
    const std::vector<float> edges = {
        0.0F,
        -0.0F,
        0.1F,
        -0.1F,
        1e-7F,
        1.0F / 3.0F,
        16777216.0F,
        16777217.0F,
        123456789.0F,
        1e10F,
        -1e-10F,
        std::numeric_limits<float>::max(),
        std::numeric_limits<float>::lowest(),
        std::numeric_limits<float>::min(),
        -std::numeric_limits<float>::min(),
        std::numeric_limits<float>::denorm_min(),
        -1.17549421e-38F,  // the largest subnormal, negated
        -1.23456789e-38F,
        9.99999944e-39F,
        100.5F,
    };
    // The exponent stays within -126 to 127, so these values are neither subnormal nor infinite.
    // Entry 127, for example, is -(1 + 127/1024) * 2, or -2.248046875.
    for (std::size_t i = 0; i < table.size(); ++i) {
        // The rest: values of every exponent, alternating in sign.
        table[i] = i < edges.size() ? edges[i]
                                    : std::ldexp(1.0F + static_cast<float>(i) / 1024.0F,
                                                 static_cast<int>(i % 254) - 126) *
                                          (i % 2 == 0 ? 1.0F : -1.0F);
    }
    const auto line_ends = HeightTexts::of(table);
    ASSERT_TRUE(line_ends.has_value());
    VertexGrid grid{};
    // Four grids cover the 256 entries, starting at 0, 81, 162 and 243. The last runs past the end
    // and wraps round to entries 0 to 67.
    for (std::size_t round = 0; round < table.size(); round += grid.size()) {
        for (std::size_t k = 0; k < grid.size(); ++k) {
            const auto index = static_cast<std::uint8_t>((round + k) % table.size());
            grid[k] = Vertex{static_cast<std::uint8_t>(k / 9), static_cast<std::uint8_t>(k % 9),
                             static_cast<std::uint16_t>(k), index, table[index]};
            const auto line_end = line_ends->line_end(grid[k]);
            ASSERT_TRUE(line_end.has_value()) << int{index};
            EXPECT_EQ(*line_end, R"(,"height_index":)" + std::to_string(index) + R"(,"height":)" +
                                     spelled_by_to_chars(table[index]) + "}\n")
                << int{index};
        }
        // The prepared line ends may only save work; the text must be the same as without them.
        EXPECT_EQ(render_scenery(0x0102, 0x13000000, "ace-compat", grid, &*line_ends),
                  render_scenery(0x0102, 0x13000000, "ace-compat", grid));
    }

    // A vertex whose height is not its index's entry, bit for bit, is spelled on its own.
    grid[3].height = -grid[3].height;
    // After the last round this vertex has index 247. It becomes 248 while the height stays that
    // of 247, so the pair no longer matches the table.
    grid[4].height_index = static_cast<std::uint8_t>(grid[4].height_index + 1);
    EXPECT_FALSE(line_ends->line_end(grid[3]).has_value());
    EXPECT_FALSE(line_ends->line_end(grid[4]).has_value());
    // Both altered vertices must still be written correctly although no prepared text fits them.
    EXPECT_EQ(render_scenery(0x0102, 0x13000000, "ace-compat", grid, &*line_ends),
              render_scenery(0x0102, 0x13000000, "ace-compat", grid));
}

TEST(Scenery, RefusesToSpellATableWithANonFiniteHeight) {
    for (const float bad :
         {std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
          std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()}) {
        HeightTable table{};
        // The bad value is in the last entry, so a check that stopped short of the end would miss
        // it.
        table[255] = bad;
        EXPECT_FALSE(HeightTexts::of(table).has_value()) << bad;
    }
}

TEST(Sidecar, ListsDigestsThenTheBakeInOrder) {
    Provenance provenance;
    // The inputs are written in the order given here, not sorted: portal comes before cell.
    provenance.inputs = {InputDigest{"client_portal.dat", std::string(64, 'a')},
                         InputDigest{"client_cell_1.dat", std::string(64, 'b')},
                         InputDigest{"client_local_English.dat", std::string(64, 'c')}};
    provenance.region_id = 0x13000000;
    provenance.mode = "ace-compat";
    provenance.generator = "terrakiln-cli/0.1.0";
    // Ids are written with four digits, 0x0001 for 1, and joined by commas without spaces.
    provenance.landblocks = {0x0001, 0x00FF, 0xA9B4};
    EXPECT_EQ(render_sidecar(provenance),
              "client_portal.dat\t" + std::string(64, 'a') + "\n" + "client_cell_1.dat\t" +
                  std::string(64, 'b') + "\n" + "client_local_English.dat\t" +
                  std::string(64, 'c') + "\n" +
                  "region-did\t0x13000000\nbake-mode\tace-compat\ngenerator\tterrakiln-cli/0.1.0\n"
                  "landblocks\t0x0001,0x00FF,0xA9B4\n");
}

}  // namespace
}  // namespace terrakiln
