#include "terrakiln_preflight/harness/quote_output.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace terrakiln_preflight {
namespace {

constexpr std::size_t kib = 1024;

// A stream whose every byte tells where it stands: 'a' before the head's last byte, 'H' as that
// byte, 'm' in the middle, 'T' as the tail's first byte, 'z' after it. A head or tail one byte
// too long or short shows as a marker missing from its place or a middle byte in the quote.
std::string marked(std::size_t size) {
    std::string bytes(size, 'm');
    if (size <= 2 * quoted_edge_bytes) {
        return bytes;
    }
    bytes.replace(0, quoted_edge_bytes - 1, quoted_edge_bytes - 1, 'a');
    bytes[quoted_edge_bytes - 1] = 'H';
    bytes[size - quoted_edge_bytes] = 'T';
    bytes.replace(size - quoted_edge_bytes + 1, quoted_edge_bytes - 1, quoted_edge_bytes - 1, 'z');
    return bytes;
}

std::string excerpt(std::size_t left_out) {
    return std::string(quoted_edge_bytes - 1, 'a') + "H[... " + std::to_string(left_out) +
           " bytes left out ...]T" + std::string(quoted_edge_bytes - 1, 'z');
}

TEST(QuoteOutput, QuotesUpTo32KiBWholeAndLongerStreamsAsBothEdgesAndTheCountBetween) {
    ASSERT_EQ(quoted_edge_bytes, 16 * kib);
    const struct {
        std::string_view name;
        std::size_t size;
        std::string quoted;
    } cases[] = {
        {"empty", 0, ""},
        {"exactly 32 KiB", 32 * kib, std::string(32 * kib, 'm')},
        {"32 KiB and one byte", 32 * kib + 1, excerpt(1)},
        {"32 KiB and 7 bytes", 32 * kib + 7, excerpt(7)},
        {"a MiB", 1024 * kib, excerpt(1024 * kib - 32 * kib)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string quoted = quote_output(marked(c.size));
        EXPECT_TRUE(quoted == c.quoted)
            << quoted.size() << " bytes: " << quoted.substr(0, 40) << " ... "
            << quoted.substr(quoted.size() - std::min<std::size_t>(quoted.size(), 40));
    }
}

TEST(QuoteOutput, DecodesEachEdgeOnItsOwnAndNamesBothStreams) {
    // A euro sign cut by the head's end decodes to a replacement character, not to a splice
    // with the tail.
    std::string bytes(quoted_edge_bytes - 1, 'a');
    bytes += "\xE2\x82\xAC";
    bytes += std::string(2 * quoted_edge_bytes, 'z');
    const std::string quoted = quote_output(bytes);
    EXPECT_EQ(quoted.substr(quoted_edge_bytes - 1, 3), "\xEF\xBF\xBD");
    EXPECT_NE(quoted.find("[... " + std::to_string(bytes.size() - 2 * quoted_edge_bytes) +
                          " bytes left out ...]"),
              std::string::npos);
    EXPECT_EQ(quote_streams("out", "\xFF"), "stdout=out stderr=\xEF\xBF\xBD");
}

}  // namespace
}  // namespace terrakiln_preflight
