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

TEST(Sha256Hex, MatchesFips180Vectors) {
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Bytes, not a C string: a zero byte does not end the message.
    EXPECT_EQ(sha256_hex(std::string("a\0b", 3)),
              "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138");
}

}  // namespace
}  // namespace terrakiln_preflight
