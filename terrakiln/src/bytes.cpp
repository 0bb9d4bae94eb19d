/*
 * Writes ids as fixed-width hexadecimal text, leading zeros kept, through one shared digit loop.
 */
#include "terrakiln/src/bytes.hpp"

#include <array>

namespace terrakiln {
namespace {

std::string hex_digits(std::uint32_t value, int digits) {
    static constexpr std::array<char, 16> kDigits = {'0', '1', '2', '3', '4', '5', '6', '7',
                                                     '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};
    std::string text = "0x";
    // The highest digit comes first: four digits use the shifts 12, 8, 4 and 0, so 0xA9B4 yields
    // A, 9, B, 4.
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
        text.push_back(kDigits[(value >> static_cast<unsigned>(shift)) & 0xFU]);
    }
    return text;
}

}  // namespace

std::string hex_id(std::uint32_t id) {
    return hex_digits(id, 8);
}

std::string hex_landblock(std::uint16_t landblock) {
    return hex_digits(landblock, 4);
}

}  // namespace terrakiln
