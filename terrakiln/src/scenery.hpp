#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "landblock.hpp"

namespace terrakiln {

// "0xXXYY.scenery.jsonl"
std::string scenery_file_name(std::uint16_t landblock);

// The scenery file of one landblock: a header object, then one object per vertex in vertex
// order, one per line. Numbers use std::to_chars, so heights are in their shortest round-trip
// form. Heights must be finite: JSON has no spelling for the others.
std::string render_scenery(std::uint16_t landblock, std::uint32_t region_id, std::string_view mode,
                           const VertexGrid& grid);

}  // namespace terrakiln
