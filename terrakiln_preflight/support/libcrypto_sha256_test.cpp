/*
 * Checks that the entry points obtained from libcrypto really hash, and that a failed load or
 * lookup yields an error text and null pointers. The helper sha256_with runs a given set of
 * functions through init, update and finish, in that order on one context, and turns the digest
 * into hex for comparison.
 */
#include "terrakiln_preflight/support/libcrypto_sha256.hpp"

#include <gtest/gtest.h>

#include <array>
#include <span>
#include <string_view>

#include "terrakiln_preflight/support/hex_digest.hpp"

namespace terrakiln_preflight {
namespace {

std::string sha256_with(const Sha256Functions& sha, std::string_view bytes) {
    SHA256_CTX context{};
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    // These functions return 1 on success.
    EXPECT_EQ(sha.init(&context), 1);
    EXPECT_EQ(sha.update(&context, bytes.data(), bytes.size()), 1);
    EXPECT_EQ(sha.finish(digest.data(), &context), 1);
    return lower_hex(std::span(digest));
}

TEST(LibcryptoSha256, TheProcessCopyHashes) {
    const LoadedSha256& loaded = libcrypto_sha256();
    // Stops the test on a failed load, before the null pointers would be called.
    ASSERT_EQ(loaded.error, "");
    EXPECT_EQ(sha256_with(loaded.functions, "abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Comparing addresses shows that the second call returned the same object, not an equal copy.
    EXPECT_EQ(&libcrypto_sha256(), &loaded) << "loaded once per process";
}

TEST(LibcryptoSha256, FailuresNameTheLibraryAndWhatIsMissing) {
    const struct {
        const char* library;
        std::string_view error_starts;
    } cases[] = {
        {"libterrakiln-no-such-library.so.1", "cannot load libterrakiln-no-such-library.so.1: "},
        // A library that loads but has none of the three entry points.
        {"libm.so.6", "libm.so.6: look up SHA256_Init: "},
    };
    for (const auto& c : cases) {
        const LoadedSha256 loaded = load_sha256_from(c.library);
        EXPECT_TRUE(loaded.error.starts_with(c.error_starts)) << loaded.error;
        EXPECT_EQ(loaded.functions.init, nullptr) << c.library;
        EXPECT_EQ(loaded.functions.finish, nullptr) << c.library;
    }
}

}  // namespace
}  // namespace terrakiln_preflight
