#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "terrakiln/src/landblock.hpp"

namespace terrakiln {

// "0xXXYY.scenery.jsonl"
std::string scenery_file_name(std::uint16_t landblock);

// More bytes than any scenery file holds: a header under 128 bytes and 81 vertex lines of under
// 128 bytes each (every number at its longest) come to under 11 KiB. A file in a scenery file's
// place that is larger is not one, and is never read through.
inline constexpr std::uint64_t kMaxSceneryFileBytes = std::uint64_t{64} << 10U;
// A name scenery_file_name gives.
bool is_scenery_file_name(std::string_view name);

// The end of a vertex line for each entry of a region's height table,
// `,"height_index":I,"height":H}` and a line feed, spelled once: a bake of many landblocks would
// otherwise format the same 256 heights 81 times per landblock.
class HeightTexts {
  public:
    // Nothing when an entry is not finite: JSON has no spelling for it.
    static std::optional<HeightTexts> of(const HeightTable& heights);

    // The line end of a vertex whose height is the table's entry at its index, bit for bit;
    // nothing for any other vertex.
    std::optional<std::string_view> line_end(const Vertex& vertex) const;

  private:
    // `,"height_index":255,"height":` is 29 characters, a float's shortest form at most 15.
    static constexpr std::size_t kMaxLength = 48;
    struct Text {
        std::uint32_t height_bits = 0;
        std::uint8_t length = 0;
        std::array<char, kMaxLength> chars{};
    };

    HeightTexts() = default;

    std::array<Text, kRegionHeightCount> texts_{};
};

// The scenery file of one landblock: a header object, then one object per vertex in vertex
// order, one per line. Numbers use std::to_chars, so heights are in their shortest round-trip
// form. Heights must be finite: JSON has no spelling for the others. `line_ends`, when given,
// supplies the line ends of vertices whose heights come from its table; the text is the same
// with or without it.
std::string render_scenery(std::uint16_t landblock, std::uint32_t region_id, std::string_view mode,
                           const VertexGrid& grid, const HeightTexts* line_ends = nullptr);

}  // namespace terrakiln
