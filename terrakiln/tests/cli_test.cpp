// The command line: what is accepted and how, and every refusal with its reason.

#include <gtest/gtest.h>

#include "terrakiln/src/cli.hpp"

namespace terrakiln {
namespace {

// Lets a test write its arguments inline. The span borrows the list's backing array, which lives
// only until the end of the calling statement, so the array must not be used after that.
Result<CliRequest> parse(std::initializer_list<std::string_view> args) {
    return parse_command_line(std::span<const std::string_view>(args.begin(), args.size()));
}

TEST(CommandLine, AcceptsTheBakeInvocationInAnyOrderAndForm) {
    // Covers separate values, "=" values, and a changed order with mixed-case hex and "0X". The
    // first two leave out --mode, so the check on it below also pins its default.
    for (const auto& args :
         {std::vector<std::string_view>{"--dat-dir", "d", "--landblocks", "0xA9B4", "--out", "o"},
          std::vector<std::string_view>{"--out=o", "--landblocks=0xa9b4", "--dat-dir=d"},
          std::vector<std::string_view>{"--mode", "ace-compat", "--out", "o", "--dat-dir", "d",
                                        "--landblocks", "0XA9b4"}}) {
        const auto request = parse_command_line(args);
        ASSERT_TRUE(request.ok()) << request.error().message;
        const BakeOptions& options = request.value().options;
        EXPECT_EQ(request.value().kind, CliRequest::Kind::kBake);
        EXPECT_EQ(options.dat_dir, "d");
        EXPECT_EQ(options.out_dir, "o");
        EXPECT_EQ(options.mode, "ace-compat");
        EXPECT_FALSE(options.landblocks.all);
        EXPECT_EQ(options.landblocks.ids, std::vector<std::uint16_t>{0xA9B4});
    }
}

TEST(CommandLine, LandblockListsAreSortedDeduplicatedOrAll) {
    // Duplicates are found by value, not by spelling: five entries become three because 0xa9b4
    // equals 0xA9B4 and 0x0001 is repeated. 0xFFFF shows that the top of the 16-bit range is
    // accepted.
    const auto list = parse_landblock_list("0xA9B4,0x0001,0xa9b4,0xFFFF,0x0001");
    ASSERT_TRUE(list.ok());
    EXPECT_EQ(list.value().ids, (std::vector<std::uint16_t>{0x0001, 0xA9B4, 0xFFFF}));
    const auto all = parse_landblock_list("all");
    ASSERT_TRUE(all.ok());
    EXPECT_TRUE(all.value().all);
}

TEST(CommandLine, HelpAndVersionWinOverEverythingElse) {
    // Neither line would pass as a bake: the first lacks required options and the second has an
    // unknown one. The winning option comes last in one and first in the other, so its position
    // does not matter.
    EXPECT_EQ(parse({"--out", "o", "--help"}).value().kind, CliRequest::Kind::kHelp);
    EXPECT_EQ(parse({"--version", "--bogus"}).value().kind, CliRequest::Kind::kVersion);
    const std::string usage = usage_text();
    // Matched as exact substrings, two spaces included, so rewording or realigning a status in the
    // usage text fails here.
    for (const char* status : {"0  baked", "1  anything else", "2  the command line was refused",
                               "3  pre-flight refused", "4  an output could not be written"}) {
        EXPECT_NE(usage.find(status), std::string::npos) << status;
    }
}

TEST(CommandLine, RefusesMalformedCommandLinesWithTheReason) {
    struct Case {
        std::vector<std::string_view> args;
        const char* reason;
    };
    // Each reason is a fragment of the message. With no arguments several options are missing, and
    // --dat-dir is the one reported. A trailing or doubled comma yields an empty entry, which is
    // refused rather than skipped. "0x+9B4" has the right length but a sign among its digits.
    // "all" must stand alone and in lower case, although hex digits may be in either case.
    const std::vector<Case> cases = {
        {{}, "--dat-dir is required"},
        {{"--dat-dir", "d", "--landblocks", "0xA9B4"}, "--out is required"},
        {{"--dat-dir", "d", "--out", "o"}, "--landblocks is required"},
        {{"--dat-dir", "", "--landblocks", "0xA9B4", "--out", "o"}, "--dat-dir needs a non-empty"},
        {{"--dat-dir", "d", "--landblocks", "0xA9B4", "--out"}, "--out needs a value"},
        {{"--dat-dir", "d", "--dat-dir", "e", "--landblocks", "0xA9B4", "--out", "o"},
         "--dat-dir is given more than once"},
        {{"--dat-dir", "d", "--landblocks", "0xA9B4", "--out", "o", "--fast"},
         "unknown option '--fast'"},
        {{"--help=x"}, "--help takes no value"},
        {{"--dat-dir", "d", "--version=1"}, "--version takes no value"},
        {{"--dat-dir", "d", "--landblocks", "0xA9B4", "--out", "o", "extra"},
         "unexpected argument 'extra'"},
        {{"--dat-dir", "d", "--landblocks", "0xA9B4", "--out", "o", "--mode", "retail"},
         "unknown mode 'retail'"},
        {{"--dat-dir", "d", "--landblocks", "", "--out", "o"}, "--landblocks needs a non-empty"},
        {{"--dat-dir", "d", "--landblocks", "A9B4", "--out", "o"},
         "landblock 'A9B4' is not written 0xXXYY"},
        {{"--dat-dir", "d", "--landblocks", "0xA9B", "--out", "o"}, "landblock '0xA9B' is not"},
        {{"--dat-dir", "d", "--landblocks", "0xA9B40", "--out", "o"}, "landblock '0xA9B40' is not"},
        {{"--dat-dir", "d", "--landblocks", "0xG9B4", "--out", "o"}, "landblock '0xG9B4' is not"},
        {{"--dat-dir", "d", "--landblocks", "0x+9B4", "--out", "o"}, "landblock '0x+9B4' is not"},
        {{"--dat-dir", "d", "--landblocks", "0xA9B4,", "--out", "o"}, "landblock '' is not"},
        {{"--dat-dir", "d", "--landblocks", "0xA9B4,,0x0001", "--out", "o"}, "landblock '' is not"},
        {{"--dat-dir", "d", "--landblocks", "all,0xA9B4", "--out", "o"},
         "'all' cannot be combined"},
        {{"--dat-dir", "d", "--landblocks", "ALL", "--out", "o"}, "landblock 'ALL' is not"},
    };
    for (const Case& c : cases) {
        const auto request = parse_command_line(c.args);
        // Stops at the first command line wrongly accepted, since the next check reads an error
        // that exists only after a refusal.
        ASSERT_FALSE(request.ok()) << c.reason;
        EXPECT_NE(request.error().message.find(c.reason), std::string::npos)
            << "expected '" << c.reason << "' in: " << request.error().message;
    }
}

}  // namespace
}  // namespace terrakiln
