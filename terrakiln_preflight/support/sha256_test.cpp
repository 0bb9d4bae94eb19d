#include "terrakiln_preflight/support/sha256.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace terrakiln_preflight {
namespace {

TEST(Sha256Hex, MatchesFips180Vectors) {
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    // Bytes, not a C string: a zero byte does not end the message.
    EXPECT_EQ(sha256_hex(std::string("a\0b", 3)),
              "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138");
}

// The file digest feeds the hash one read at a time: however a message is cut into pieces, and
// wherever a cut falls against the 64-byte block, the digest is that of the whole.
TEST(Sha256, PiecesHashAsTheWhole) {
    std::string message;
    for (int i = 0; i < 200; ++i) {
        message.push_back(static_cast<char>(i * 37 + 11));
    }
    const std::string whole = sha256_hex(message);
    for (const std::size_t cut : {0UL, 1UL, 55UL, 56UL, 63UL, 64UL, 65UL, 128UL, 199UL, 200UL}) {
        Sha256 sha;
        EXPECT_TRUE(sha.update(message.data(), cut));
        EXPECT_TRUE(sha.update(message.data() + cut, message.size() - cut));
        EXPECT_EQ(sha.finish_hex(), std::optional<std::string>(whole)) << "cut at " << cut;
    }
    Sha256 byte_by_byte;
    for (const char c : message) {
        byte_by_byte.update(&c, 1);
    }
    EXPECT_EQ(byte_by_byte.finish_hex(), std::optional<std::string>(whole));
}

}  // namespace
}  // namespace terrakiln_preflight
