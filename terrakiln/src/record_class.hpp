#pragma once

#include <cstddef>
#include <cstdint>

namespace terrakiln {

// The region record of the portal archive: its payload starts with its own id and holds, from
// kRegionHeightTableAt, the 256 single-precision heights that landblock height bytes index.
inline constexpr std::uint32_t kRegionId = 0x13000000;
inline constexpr std::size_t kRegionMinLength = 1140;
inline constexpr std::size_t kRegionHeightTableAt = 48;
inline constexpr std::size_t kRegionHeightCount = 256;

// Landblock 0xXXYY is the cell archive's record 0xXXYYFFFF, 252 bytes long.
inline constexpr std::size_t kLandblockRecordLength = 252;

constexpr std::uint32_t landblock_record_id(std::uint16_t landblock) {
    return static_cast<std::uint32_t>(landblock) << 16U | 0xFFFFU;
}

constexpr bool is_landblock_record_id(std::uint32_t id) {
    return (id & 0xFFFFU) == 0xFFFFU;
}

constexpr std::uint16_t landblock_of(std::uint32_t record_id) {
    return static_cast<std::uint16_t>(record_id >> 16U);
}

// Ids 0xTTFF0000 to 0xTTFFFFFF (second-highest byte 0xFF) are left to modifications. The rule
// holds for the portal and local archives; in the cell archive that byte is a landblock's y
// coordinate, where 0xFF is an ordinary value.
constexpr bool is_modder_allocated(std::uint32_t id) {
    return ((id >> 16U) & 0xFFU) == 0xFFU;
}

}  // namespace terrakiln
