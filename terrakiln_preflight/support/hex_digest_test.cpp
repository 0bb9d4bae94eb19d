/*
 * Pins lower_hex's padding and nibble order: 0x0f must give 0f, not f or f0, and 0xa0 must give
 * a0.
 */
#include "terrakiln_preflight/support/hex_digest.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace terrakiln_preflight {
namespace {

TEST(LowerHex, TwoDigitsPerByteHighNibbleFirst) {
    const std::array<unsigned char, 5> bytes{0x00, 0x0f, 0xa0, 0x7e, 0xff};
    EXPECT_EQ(lower_hex(bytes), "000fa07eff");
    EXPECT_EQ(lower_hex({}), "");
}

}  // namespace
}  // namespace terrakiln_preflight
