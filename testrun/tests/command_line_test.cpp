// Command lines the runner refuses, the environment settings, and --help.
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "testrun/tests/harness.hpp"
#include "testrun/tests/samples.hpp"

namespace testrun {
namespace {

using testing::entry;
using testing::run_registry;

// Names must stay in ascending order, as in other registries here. Both tests count their calls in
// samples::calls, which is how the tests below learn whether any of them ran.
constexpr std::array registry{entry("a_passes", samples::passes),
                              entry("b_passes", samples::passes)};

// One command line that must be turned away. `threads_variable` stands for TESTRUN_TEST_THREADS,
// with no value meaning unset, and `error` is the whole expected standard error, newline included.
struct Refusal {
    std::vector<std::string> args;
    std::optional<std::string> threads_variable;
    std::string error;
};

// Each row must give status 101, exactly its own message and an empty report. The call counter is
// reset once before the loop and read once after it, so a test started by any single row fails the
// check at the end.
TEST(CommandLine, RefusedBeforeAnyTestRuns) {
    const std::string needs_switch = " is experimental: it needs --experimental\n";
    // Several rows fix which complaint wins when a line has two faults: "--format json
    // --shuffle-seed x" reports the missing --experimental, not the bad seed. The UTF-8 rows fix
    // the replacement count: "\xc0\xaf" gives two U+FFFD, since neither byte can begin a sequence,
    // while "\xe2\x82" gives one, being the start of a single cut-off character. Arguments are
    // numbered from 1, the program name not counted.
    const std::vector<Refusal> refusals{
        {{"--test-threads", "0"}, {}, "error: argument for --test-threads must not be 0\n"},
        {{"--test-threads=0"}, {}, "error: argument for --test-threads must not be 0\n"},
        {{"--test-threads", "two"},
         {},
         "error: argument for --test-threads must be a number > 0 (was 'two')\n"},
        {{"--test-threads", "-1"},
         {},
         "error: argument for --test-threads must be a number > 0 (was '-1')\n"},
        {{"--test-threads", "99999999999999999999999"},
         {},
         "error: argument for --test-threads must be a number > 0 (was "
         "'99999999999999999999999')\n"},
        {{"--test-threads", "1", "--test-threads", "2"},
         {},
         "error: option --test-threads given more than once\n"},
        {{"--test-threads"}, {}, "error: option --test-threads needs a value\n"},
        {{"--color", "never", "--color=always"},
         {},
         "error: option --color given more than once\n"},
        {{"--format", "terse", "--format", "terse"},
         {},
         "error: option --format given more than once\n"},
        {{"--logfile", "a", "--logfile", "b"},
         {},
         "error: option --logfile given more than once\n"},
        {{}, "0", "error: TESTRUN_TEST_THREADS must not be 0\n"},
        {{}, "many", "error: TESTRUN_TEST_THREADS must be a number > 0 (was 'many')\n"},
        {{"--bogus"}, {}, "error: unrecognized option '--bogus'\n"},
        {{"-x"}, {}, "error: unrecognized option '-x'\n"},
        {{"-qh"}, {}, "error: unrecognized option '-qh'\n"},
        {{"--exact=yes"}, {}, "error: option --exact does not take a value\n"},
        {{"--format", "bogus"},
         {},
         "error: argument for --format must be pretty, terse, json or junit (was 'bogus')\n"},
        {{"--color", "sometimes"},
         {},
         "error: argument for --color must be auto, always, or never (was 'sometimes')\n"},
        {{"--ignored", "--include-ignored"},
         {},
         "error: the options --ignored and --include-ignored are mutually exclusive\n"},
        {{"--format", "json"}, {}, "error: --format json" + needs_switch},
        {{"--format=junit"}, {}, "error: --format junit" + needs_switch},
        {{"--fail-fast"}, {}, "error: --fail-fast" + needs_switch},
        {{"--shuffle"}, {}, "error: --shuffle" + needs_switch},
        {{"--shuffle-seed", "7"}, {}, "error: --shuffle-seed" + needs_switch},
        {{"--report-time"}, {}, "error: --report-time" + needs_switch},
        {{"--ensure-time"}, {}, "error: --ensure-time" + needs_switch},
        {{"--force-run-in-process"}, {}, "error: --force-run-in-process" + needs_switch},
        {{"--exclude-expected-failures"}, {}, "error: --exclude-expected-failures" + needs_switch},
        {{"--format", "json", "--shuffle-seed", "x"}, {}, "error: --format json" + needs_switch},
        // Other runners' spellings of these are not taken.
        {{"--experimental", "--exclude-should-panic"},
         {},
         "error: unrecognized option '--exclude-should-panic'\n"},
        {{"-Z", "unstable-options", "--fail-fast"}, {}, "error: unrecognized option '-Z'\n"},
        {{"--experimental", "--shuffle-seed", "-1"},
         {},
         "error: argument for --shuffle-seed must be a number from 0 to 18446744073709551615 "
         "(was '-1')\n"},
        {{"--experimental", "--shuffle-seed", "18446744073709551616"},
         {},
         "error: argument for --shuffle-seed must be a number from 0 to 18446744073709551615 "
         "(was '18446744073709551616')\n"},
        {{"--experimental", "--shuffle-seed", "1", "--shuffle-seed=2"},
         {},
         "error: option --shuffle-seed given more than once\n"},
        {{"--experimental", "--format", "xml"},
         {},
         "error: argument for --format must be pretty, terse, json or junit (was 'xml')\n"},
        {{"alpha", "\xff"},
         {},
         "error: command-line argument 2 is not valid UTF-8: \"\xEF\xBF\xBD\"\n"},
        {{"over\xc0\xaflong"},
         {},
         "error: command-line argument 1 is not valid UTF-8: "
         "\"over\xEF\xBF\xBD\xEF\xBF\xBDlong\"\n"},
        {{"\xed\xa0\x80"},
         {},  // a surrogate
         "error: command-line argument 1 is not valid UTF-8: "
         "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"\n"},
        {{"cut\xe2\x82"},
         {},
         "error: command-line argument 1 is not valid UTF-8: \"cut\xEF\xBF\xBD\"\n"},
        // Checked before the options are read, so even --help does not get past it.
        {{"--help", "\xf5"},
         {},
         "error: command-line argument 2 is not valid UTF-8: \"\xEF\xBF\xBD\"\n"},
    };
    // The counter is shared by the tests of this program, so what earlier ones left in it has to
    // go first.
    samples::calls = 0;
    for (const Refusal& refusal : refusals) {
        const auto run = run_registry(registry, refusal.args,
                                      {.environment = {.test_threads = refusal.threads_variable}});
        EXPECT_EQ(run.status, 101) << ::testing::PrintToString(refusal.args);
        // Compared whole rather than searched, so a second message or a usage text after the first
        // would fail too.
        EXPECT_EQ(run.err, refusal.error) << ::testing::PrintToString(refusal.args);
        // Not even the "running 2 tests" heading may have been written.
        EXPECT_EQ(run.out, "") << ::testing::PrintToString(refusal.args);
    }
    EXPECT_EQ(samples::calls, 0);
}

// The one-thread report shape shows which thread count the runner took.
bool ran_one_at_a_time(const testing::RunOutput& run) {
    // With one thread the name is printed before the test runs, so uncaptured output lands between
    // the name and "ok". With more threads the report does not have this shape, even when the
    // registry holds a single test.
    return run.out.find("test a_prints ... hello\nok\n") != std::string::npos;
}

TEST(CommandLine, ThreadCountComesFromOptionThenEnvironmentThenDefault) {
    // One printing test is enough: the shape of the report follows the thread count taken, not the
    // number of tests.
    constexpr std::array printing{entry("a_prints", samples::prints_hello)};
    struct ThreadCase {
        std::vector<std::string> args;
        std::optional<std::string> variable;
        std::size_t default_threads;
        bool one_at_a_time;
    };
    // The sources in a row disagree where it matters, so the outcome tells which one was used. In
    // the first row the variable says 1 and the default 4, so a one-thread report can only come
    // from the variable; in the third the option's 2 must beat a 1 from both others. A variable of
    // "0" would be refused if it were read, as the table of refusals shows.
    const std::vector<ThreadCase> cases{
        {{}, "1", 4, true},
        {{}, "3", 1, false},
        {{"--test-threads", "2"}, "1", 1, false},
        {{"--test-threads", "1"}, "4", 4, true},
        {{"--test-threads", "2"}, "0", 1, false},  // the option wins; the setting is not read
        {{}, "", 1, true},                         // empty counts as not set
        {{}, {}, 1, true},
        {{}, {}, 2, false},
    };
    for (const ThreadCase& threads : cases) {
        std::vector<std::string> args = threads.args;
        // ran_one_at_a_time looks for the test's text between its name and its result, which needs
        // output that is not captured.
        args.emplace_back("--nocapture");
        const auto run =
            run_registry(printing, args,
                         {.environment = {.test_threads = threads.variable},
                          .settings = {.default_test_threads = threads.default_threads}});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(ran_one_at_a_time(run), threads.one_at_a_time)
            << ::testing::PrintToString(threads.args) << " " << threads.variable.value_or("-")
            << "\n"
            << run.out;
    }
}

// Help must win over everything else on the line: the filter matches a test that would otherwise
// run, and the thread setting "0" would otherwise be refused with status 101.
TEST(CommandLine, HelpPrintsUsageAndRunsNothing) {
    samples::calls = 0;
    for (const char* option : {"-h", "--help"}) {
        const auto run =
            run_registry(registry, {"a_passes", option}, {.environment = {.test_threads = "0"}});
        EXPECT_EQ(run.status, 0);
        EXPECT_TRUE(run.out.starts_with("Usage: prog [OPTIONS] [FILTERS...]\n")) << run.out;
        // Only the presence of these texts is checked here, so that a failure names the missing
        // one; the exact wording is held by the next test.
        for (const char* mentioned :
             {"--test-threads", "--no-capture", "--logfile", "--color", "--experimental",
              "--format json|junit", "--fail-fast", "--shuffle-seed SEED", "--report-time",
              "--ensure-time", "--force-run-in-process", "--exclude-expected-failures",
              "TESTRUN_TEST_THREADS", "TESTRUN_NOCAPTURE", "TESTRUN_TIME_UNIT",
              "TESTRUN_TIME_INTEGRATION", "TESTRUN_TIME_DOC",
              "defaults 50,100 / 500,1000 / 100,200"}) {
            EXPECT_NE(run.out.find(mentioned), std::string::npos) << mentioned;
        }
        EXPECT_EQ(run.err, "");
    }
    EXPECT_EQ(samples::calls, 0);
}

// The whole text, held byte for byte in help.txt beside this file (for the program name "prog"):
// it is made from the option table, and nothing in that making may change a byte of it.
TEST(CommandLine, HelpIsTheWholeTextByteForByte) {
    // Read in binary mode, so that no line end is translated before the comparison.
    std::ifstream file(std::string(PROJECT_SOURCE_DIR) + "/testrun/tests/help.txt",
                       std::ios::binary);
    // A file that did not open would read as empty text, and the comparison below would then blame
    // the help output.
    ASSERT_TRUE(file.is_open()) << "testrun/tests/help.txt";
    const std::string expected{std::istreambuf_iterator<char>(file),
                               std::istreambuf_iterator<char>()};
    const auto run = run_registry(registry, {"--help"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(run.err, "");
}

// Given again, a flag changes nothing: the command line is taken as with it once.
TEST(CommandLine, AFlagGivenAgainIsAccepted) {
    // Unlike options with a value, which are refused when given twice, flags may be repeated. Two
    // rows also mix spellings of one flag: --no-capture with --nocapture, and -q with --quiet.
    const std::vector<std::vector<std::string>> command_lines{
        {"--exact", "--exact", "a_passes"},
        {"--no-capture", "--nocapture", "--show-output", "--show-output"},
        {"-q", "--quiet", "-q"},
        {"--list", "--list"},
        {"--experimental", "--experimental", "--fail-fast", "--fail-fast", "--shuffle",
         "--shuffle"},
    };
    for (const std::vector<std::string>& args : command_lines) {
        const auto run = run_registry(registry, args);
        // Both tests in the registry pass, so a status other than 0 means the command line itself
        // was not taken.
        EXPECT_EQ(run.status, 0) << ::testing::PrintToString(args) << "\n" << run.err;
        EXPECT_EQ(run.err, "") << ::testing::PrintToString(args);
    }
}

TEST(CommandLine, ValidUtf8FiltersAreAccepted) {
    // The name holds a two-byte and a four-byte sequence. The underscore after each also ends the
    // hex escape before it, which would otherwise swallow a following hex digit.
    constexpr std::array named{entry("caf\xc3\xa9_\xf0\x9f\x8d\xb5_test", samples::passes)};
    // The filter starts in the middle of the name, right at the first byte of a character, so it
    // must match as a substring and pass the UTF-8 check unchanged.
    const auto run = run_registry(named, {"\xc3\xa9_\xf0\x9f\x8d\xb5"});
    EXPECT_EQ(run.status, 0) << run.err;
    // The status alone would not do: the count shows that the filter really selected the test.
    EXPECT_NE(run.out.find("1 passed"), std::string::npos);
}

}  // namespace
}  // namespace testrun
