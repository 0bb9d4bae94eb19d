// The command line: what is accepted and how, and every refusal with its reason.

#include <gtest/gtest.h>

#include "terrakiln/src/cli.hpp"
#include "terrakiln/src/quote.hpp"

namespace terrakiln {
namespace {

// Feeds command lines to the parser as plain lists of strings, without a program name, and checks
// the request or the refusal message that comes back. Accepted lines are compared field by field,
// so spellings that mean the same must give the same request. Refused lines are matched on a
// fragment of the message, which leaves its other wording free to change. The landblock list
// parser, the usage text and the quoting of text are also called directly.
Result<CliRequest> parse(std::initializer_list<std::string_view> args) {
    // The span only borrows the list's array, which is gone once the caller's full expression
    // ends, while tests keep the result longer. The views themselves stay good because callers
    // pass string literals.
    return parse_command_line(std::span<const std::string_view>(args.begin(), args.size()));
}

TEST(CommandLine, AcceptsTheBakeInvocationInAnyOrderAndForm) {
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
        // The first two command lines give no --mode, so for them this checks the default.
        EXPECT_EQ(options.mode, "ace-compat");
        EXPECT_FALSE(options.landblocks.all);
        // The spellings 0xA9B4, 0xa9b4 and 0XA9b4 must all give this one id: neither the digits
        // nor the x depend on case.
        EXPECT_EQ(options.landblocks.ids, std::vector<std::uint16_t>{0xA9B4});
    }
}

TEST(CommandLine, VerifyTakesTheDatAndOutputDirectoriesOnly) {
    // Both option forms are mixed here, and a closing "--" with nothing after it is accepted.
    const auto request = parse({"verify", "--out=o", "--dat-dir", "d", "--"});
    ASSERT_TRUE(request.ok()) << request.error().message;
    EXPECT_EQ(request.value().kind, CliRequest::Kind::kVerify);
    EXPECT_EQ(request.value().options.dat_dir, "d");
    EXPECT_EQ(request.value().options.out_dir, "o");
    // Neither directory is given, so help has to be settled before required options are checked.
    EXPECT_EQ(parse({"verify", "--help"}).value().kind, CliRequest::Kind::kHelp);
}

TEST(CommandLine, DoubleDashEndsTheOptions) {
    const auto request = parse({"--dat-dir", "d", "--landblocks", "0xA9B4", "--out", "o", "--"});
    ASSERT_TRUE(request.ok()) << request.error().message;
    EXPECT_EQ(request.value().kind, CliRequest::Kind::kBake);
    // After "--" nothing is an option, not even --help.
    const auto after =
        parse({"--dat-dir", "d", "--landblocks", "0xA9B4", "--out", "o", "--", "--help"});
    ASSERT_FALSE(after.ok());
    EXPECT_EQ(after.error().message, "unexpected argument '--help'");
}

TEST(CommandLine, LandblockListsAreSortedDeduplicatedOrAll) {
    // Five entries hold three distinct ids: 0xA9B4 comes twice, in different case, and 0x0001
    // twice. The result is ascending whatever the order typed, and 0xFFFF, the largest 16-bit
    // value, is a valid id.
    const auto list = parse_landblock_list("0xA9B4,0x0001,0xa9b4,0xFFFF,0x0001");
    ASSERT_TRUE(list.ok());
    EXPECT_EQ(list.value().ids, (std::vector<std::uint16_t>{0x0001, 0xA9B4, 0xFFFF}));
    const auto all = parse_landblock_list("all");
    ASSERT_TRUE(all.ok());
    EXPECT_TRUE(all.value().all);
}

TEST(CommandLine, HelpAndVersionWinOverEverythingElse) {
    // Two required options are missing here, and the next line has an unknown option after
    // --version; neither may turn the answer into a refusal.
    EXPECT_EQ(parse({"--out", "o", "--help"}).value().kind, CliRequest::Kind::kHelp);
    EXPECT_EQ(parse({"--version", "--bogus"}).value().kind, CliRequest::Kind::kVersion);
    const std::string usage = usage_text();
    // The fragments are searched for verbatim, line breaks included, so rewrapping the usage text
    // can fail this test even when no word changes.
    for (const char* status :
         {"0  baked", "1  anything else", "2  the command line was refused",
          "3  pre-flight refused", "4  an output could not be written",
          "5  verify: the output does not match", "terrakiln verify --dat-dir DIR --out DIR",
          // What the sidecar records and verify checks, as they are since it vouches for the
          // scenery files' bytes.
          "of the inputs and of each scenery file", "and every scenery\nfile it lists",
          "A re-bake keeps the scenery files whose bytes\nare already there"}) {
        EXPECT_NE(usage.find(status), std::string::npos) << status;
    }
}

TEST(CommandLine, RefusesMalformedCommandLinesWithTheReason) {
    struct Case {
        std::vector<std::string_view> args;
        const char* reason;
    };
    // The empty command line lacks everything, and --dat-dir is the option reported. A value on
    // --help or --version is refused rather than ignored. An empty list is refused as an empty
    // value, but "0xA9B4," splits into two entries, the second being ''. The entry 0x+9B4 has the
    // right length, so each digit must be checked: a number parser that takes a sign would let it
    // through. The word all counts only in lower case, and verify is a command only as the first
    // argument.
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
        {{"verify", "--dat-dir", "d"}, "--out is required"},
        {{"verify", "--dat-dir", "d", "--out", "o", "--landblocks", "0xA9B4"},
         "--landblocks is not an option of verify"},
        {{"verify", "--dat-dir", "d", "--out", "o", "--mode=ace-compat"},
         "--mode is not an option of verify"},
        {{"--dat-dir", "d", "--landblocks", "0xA9B4", "--out", "o", "verify"},
         "unexpected argument 'verify'"},
        {{"--dat-dir", "d", "--landblocks", "0xA9B4", "--", "--out", "o"},
         "unexpected argument '--out'"},
    };
    for (const Case& c : cases) {
        const auto request = parse_command_line(c.args);
        // An accepted line has no error to read, so the test stops here instead of going on to the
        // message.
        ASSERT_FALSE(request.ok()) << c.reason;
        EXPECT_NE(request.error().message.find(c.reason), std::string::npos)
            << "expected '" << c.reason << "' in: " << request.error().message;
    }
}

TEST(QuoteText, OnlyPrintableTextReadsAsTyped) {
    // Quotes and backslashes get a backslash of their own, so a typed backslash cannot be taken
    // for the start of an escape. The NUL case passes its length, 8, because a view made from the
    // bare literal would end after "nul". The "2J" literal is split off because a hex escape takes
    // every hex digit that follows, and \x9b2 would not fit a char.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"plain/path 0xA9B4", "'plain/path 0xA9B4'"},
        {"", "''"},
        {"\x1b[31mRED", "'\\x1b[31mRED'"},
        {std::string_view("nul\0byte", 8), "'nul\\x00byte'"},
        {"tab\tline\nend\x7f", "'tab\\x09line\\x0aend\\x7f'"},
        {"it's a \\", "'it\\'s a \\\\'"},
        {"caf\xc3\xa9 \xe6\x97\xa5", "'caf\xc3\xa9 \xe6\x97\xa5'"},  // UTF-8 letters stay
        {"\xc2\x9b"
         "2J",
         "'\\xc2\\x9b2J'"},                     // a C1 control (CSI)
        {"\xc2\xa0", "'\xc2\xa0'"},             // the first after C1
        {"\xff\xc3", "'\\xff\\xc3'"},           // not UTF-8, cut short
        {"\xed\xa0\x80", "'\\xed\\xa0\\x80'"},  // a surrogate
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(quote_text(text), expected) << expected;
    }
}

}  // namespace
}  // namespace terrakiln
