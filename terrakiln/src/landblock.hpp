#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "terrakiln/src/bytes.hpp"
#include "terrakiln/src/record_class.hpp"

namespace terrakiln {

inline constexpr std::size_t kGridSide = 9;
inline constexpr std::size_t kVertexCount = kGridSide * kGridSide;

// The heights a region gives the 256 height bytes of its landblocks.
using HeightTable = std::array<float, kRegionHeightCount>;

// One vertex of a landblock's 9 x 9 grid; vertex k lies at x = k / 9, y = k % 9.
struct Vertex {
    std::uint8_t x = 0;
    std::uint8_t y = 0;
    std::uint16_t terrain = 0;
    std::uint8_t height_index = 0;
    float height = 0;
};

using VertexGrid = std::array<Vertex, kVertexCount>;

// The height table of a region payload; nothing when the payload is too short to hold it.
std::optional<HeightTable> decode_height_table(ByteView region_payload);

// A landblock payload (its id, a u32 flags word, 81 u16 terrain words, 81 height bytes) as
// vertices; nothing unless the payload has the landblock record's length.
std::optional<VertexGrid> decode_landblock(ByteView landblock_payload, const HeightTable& heights);

}  // namespace terrakiln
