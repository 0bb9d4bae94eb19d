/*
 * Decodes raw payload bytes into a height table and a vertex grid, checking the payload's length
 * before reading from it. The table from decode_height_table is what decode_landblock uses to turn
 * height bytes into floats.
 */
#include "terrakiln/src/landblock.hpp"

#include <bit>

namespace terrakiln {
namespace {

constexpr std::size_t kTerrainAt = 8;
// Past the 81 two-byte terrain words: 8 + 2 * 81 = 170.
constexpr std::size_t kHeightsAt = kTerrainAt + 2 * kVertexCount;

}  // namespace

std::optional<HeightTable> decode_height_table(ByteView region_payload) {
    if (region_payload.size() < kRegionHeightTableAt + 4 * kRegionHeightCount) {
        return std::nullopt;
    }
    HeightTable table{};
    for (std::size_t i = 0; i < table.size(); ++i) {
        table[i] = std::bit_cast<float>(load_u32(region_payload, kRegionHeightTableAt + 4 * i));
    }
    return table;
}

std::optional<VertexGrid> decode_landblock(ByteView landblock_payload, const HeightTable& heights) {
    if (landblock_payload.size() != kLandblockRecordLength) {
        return std::nullopt;
    }
    VertexGrid grid{};
    for (std::size_t k = 0; k < kVertexCount; ++k) {
        Vertex& vertex = grid[k];
        // x changes slowest: k = 21 gives x = 2, y = 3.
        vertex.x = static_cast<std::uint8_t>(k / kGridSide);
        vertex.y = static_cast<std::uint8_t>(k % kGridSide);
        vertex.terrain = load_u16(landblock_payload, kTerrainAt + 2 * k);
        vertex.height_index = static_cast<std::uint8_t>(landblock_payload[kHeightsAt + k]);
        vertex.height = heights[vertex.height_index];
    }
    return grid;
}

}  // namespace terrakiln
