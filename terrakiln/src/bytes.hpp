#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace terrakiln {

using ByteView = std::span<const std::byte>;

// Every integer in the archives is little-endian. The caller has checked that the bytes exist.
inline std::uint32_t load_u32(ByteView bytes, std::size_t offset) {
    return static_cast<std::uint32_t>(bytes[offset]) |
           static_cast<std::uint32_t>(bytes[offset + 1]) << 8U |
           static_cast<std::uint32_t>(bytes[offset + 2]) << 16U |
           static_cast<std::uint32_t>(bytes[offset + 3]) << 24U;
}

inline std::uint16_t load_u16(ByteView bytes, std::size_t offset) {
    return static_cast<std::uint16_t>(static_cast<unsigned>(bytes[offset]) |
                                      static_cast<unsigned>(bytes[offset + 1]) << 8U);
}

// "0x" and eight uppercase digits: the one spelling of a record id in every message and output.
std::string hex_id(std::uint32_t id);

// "0x" and four uppercase digits: the one spelling of a landblock id.
std::string hex_landblock(std::uint16_t landblock);

}  // namespace terrakiln
