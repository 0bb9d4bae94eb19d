// The options behind --experimental, each driven with a small registry of its own, and the
// failure notice's location and re-run line.
#include <gtest/gtest.h>

#include <array>
#include <regex>
#include <string>
#include <vector>

#include "testrun/src/shuffle.hpp"
#include "testrun/src/time_limits.hpp"
#include "testrun/tests/harness.hpp"
#include "testrun/tests/samples.hpp"

namespace testrun {
namespace {

using testing::entry;
using testing::ignored_entry;
using testing::run_registry;
using testing::without_time;

// Test times and the times in time notices, which change between runs, replaced by "#".
std::string without_test_times(const std::string& report) {
    // Matches the time on a result line, such as "<0.051s>". The regexes are static so that they
    // are built once, not on each call.
    static const std::regex test_time(R"(<[0-9]+\.[0-9]{3}s>)");
    static const std::regex ran_for(R"(ran for [0-9]+\.[0-9]{3}s)");
    // Limits such as "(over the warn time of 0.001s)" match neither pattern and stay as they are,
    // so the tests can still compare the configured values exactly.
    return std::regex_replace(std::regex_replace(without_time(report), test_time, "<#s>"), ran_for,
                              "ran for #s");
}

// The entry is taken by value and returned changed, so these helpers can be nested around entry()
// inside a constexpr registry.
constexpr TestEntry with_kind(TestEntry base, TestKind kind) {
    base.kind = kind;
    return base;
}

constexpr TestEntry expecting_failure(TestEntry base, ExpectedFailure expected) {
    base.should_fail = expected;
    return base;
}

// Gives the entry the span of its name on one line, with the end column one past the last
// character: "a_fails" at column 5 ends at column 12. The length is counted in bytes.
constexpr TestEntry with_span(TestEntry base, std::string_view file, std::uint32_t line,
                              std::uint32_t col) {
    base.source_file = file;
    base.start_line = line;
    base.start_col = col;
    base.end_line = line;
    base.end_col = col + static_cast<std::uint32_t>(base.name.size());
    return base;
}

// The closing part of a report with the time already masked, for comparison with text that went
// through without_time or without_test_times. A single failure turns "ok" into "FAILED"; the
// measured count is fixed at 0.
std::string summary(std::size_t passed, std::size_t failed, std::size_t ignored,
                    std::size_t filtered_out) {
    return "\ntest result: " + std::string(failed == 0 ? "ok" : "FAILED") + ". " +
           std::to_string(passed) + " passed; " + std::to_string(failed) + " failed; " +
           std::to_string(ignored) + " ignored; 0 measured; " + std::to_string(filtered_out) +
           " filtered out; finished in #s\n\n";
}

// With one thread the order is certain: a_passes runs, b_fails fails, and the other two never
// start. The ignored test is among the "2 tests not run" and is therefore missing from the
// summary's ignored count, which stays 0.
TEST(FailFast, NoTestStartsAfterTheFirstFailureAndTheReportSaysHowManyDidNotRun) {
    constexpr std::array registry{
        entry("a_passes", samples::passes), entry("b_fails", samples::fails_through_fail),
        entry("c_passes", samples::passes), ignored_entry("d_ignored", samples::passes)};
    samples::calls = 0;
    const auto run =
        run_registry(registry, {"--experimental", "--fail-fast", "--test-threads", "1"});
    EXPECT_EQ(run.status, 101);
    // The whole report is compared, which also fixes the place of the "not run" line: after the
    // list of failures and before the summary. The location and re-run lines of a notice are
    // checked by the FailureNotice tests instead.
    EXPECT_EQ(without_time(run.out),
              "\nrunning 4 tests\n"
              "test a_passes ... ok\n"
              "test b_fails ... FAILED\n"
              "\nfailures:\n"
              "\n---- b_fails stdout ----\n"
              "before failing\ntest 'b_fails' failed:\nbroke on purpose\n"
              "\n"
              "\nfailures:\n    b_fails\n"
              "\n2 tests not run: the run stopped after the first failure (--fail-fast)\n" +
                  summary(1, 1, 0, 0));
    // One call each from a_passes and b_fails; a third would mean that c_passes was started after
    // the failure.
    EXPECT_EQ(samples::calls, 2);

    // Without a failure nothing is left out and the report is the plain one.
    const auto passing = run_registry(registry, {"--experimental", "--fail-fast", "--skip", "b_"});
    EXPECT_EQ(passing.status, 0);
    // Skipping the failing test moves it to the filtered-out count, and the ignored test is
    // reported as ignored again.
    EXPECT_EQ(passing.out.find("not run"), std::string::npos) << passing.out;
    EXPECT_NE(passing.out.find("2 passed; 0 failed; 1 ignored; 0 measured; 1 filtered out"),
              std::string::npos)
        << passing.out;
}

// Two threads take the first two tests. The failure must keep c_passes and d_passes from starting,
// yet b_sleeps has to finish and be counted, hence 1 passed and 1 failed.
TEST(FailFast, TestsAlreadyRunningFinishAndAreReported) {
    // Both start at once; the failure comes while the sleeper still runs.
    constexpr std::array registry{
        entry("a_fails", samples::returns_failure), entry("b_sleeps", samples::sleeps_briefly),
        entry("c_passes", samples::passes), entry("d_passes", samples::passes)};
    samples::calls = 0;
    const auto run =
        run_registry(registry, {"--experimental", "--fail-fast", "--test-threads", "2"});
    EXPECT_EQ(run.status, 101);
    // Each part is searched for on its own, so the test does not depend on the order in which two
    // threads report.
    for (const char* part :
         {"test a_fails ... FAILED\n", "test b_sleeps ... ok\n",
          "\n2 tests not run: the run stopped after the first failure (--fail-fast)\n",
          "test result: FAILED. 1 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out"}) {
        EXPECT_NE(run.out.find(part), std::string::npos) << part << "\n" << run.out;
    }
    EXPECT_EQ(samples::calls, 2);
}

// The seed printed in a report is only worth something while the generator stays the same: any
// change to its output gives every seed another order. Starting from 0, the first three values are
// pinned here.
TEST(Shuffle, SplitMix64GivesTheReferenceSequence) {
    detail::SplitMix64 random(0);
    EXPECT_EQ(random.next(), 0xE220A8397B1DCDAFU);
    EXPECT_EQ(random.next(), 0x6E789E6AA1B965F4U);
    EXPECT_EQ(random.next(), 0x06C45D188009454FU);
}

// The result lines' names, in report order.
std::string started_order(const std::string& report) {
    // Takes only tests with a one-letter name that passed; the summary and other lines do not
    // match. Results for a, c and b, in that order, give "acb".
    static const std::regex line(R"(test ([a-z]) \.\.\. ok)");
    std::string order;
    for (auto it = std::sregex_iterator(report.begin(), report.end(), line);
         it != std::sregex_iterator(); ++it) {
        order += (*it)[1].str();
    }
    return order;
}

// One-letter names, as started_order needs them, in sorted order, so that an unshuffled run reads
// "abcdef".
constexpr std::array six{entry("a", samples::passes), entry("b", samples::passes),
                         entry("c", samples::passes), entry("d", samples::passes),
                         entry("e", samples::passes), entry("f", samples::passes)};

// The expected orders are written out, so a change to the generator, to the way its numbers are
// turned into positions or to the direction of the shuffle shows up here. The last seed is the
// largest 64-bit value.
TEST(Shuffle, OneSeedGivesOneOrderEverywhere) {
    struct SeedCase {
        std::string seed;
        std::string order;
    };
    // Fixed by the algorithm alone: SplitMix64 driving Fisher-Yates from the last item down.
    const std::vector<SeedCase> cases{
        {"42", "edacfb"}, {"7", "bfaced"}, {"18446744073709551615", "dfabec"}};
    for (const SeedCase& seed_case : cases) {
        // Each seed is run twice: --shuffle-seed alone must already turn shuffling on, and adding
        // --shuffle must not put a clock seed in its place.
        for (const char* implied : {"--shuffle-seed", "--shuffle"}) {
            // With one thread the tests are reported in the order they start, so the report shows
            // the shuffled order itself.
            std::vector<std::string> args{"--experimental", "--shuffle-seed", seed_case.seed,
                                          "--test-threads", "1"};
            if (std::string(implied) == "--shuffle") {
                args.emplace_back("--shuffle");
            }
            const auto run = run_registry(six, args);
            EXPECT_EQ(run.status, 0);
            // The seed stands before the first result, directly under the number of tests.
            EXPECT_TRUE(
                run.out.starts_with("\nrunning 6 tests\nshuffle seed: " + seed_case.seed + "\n"))
                << run.out;
            EXPECT_EQ(started_order(run.out), seed_case.order) << seed_case.seed;
        }
    }
}

// The order cannot be known beforehand, so the test reads the seed from the first report, feeds it
// back with --shuffle-seed and expects the same order again.
TEST(Shuffle, ClockSeedIsPrintedAndRepeatsTheOrder) {
    const auto first = run_registry(six, {"--experimental", "--shuffle", "--test-threads", "1"});
    EXPECT_EQ(first.status, 0);
    // The match points into first.out and holds no copy, so `first` must live for as long as
    // `seed` is used.
    std::smatch seed;
    ASSERT_TRUE(std::regex_search(first.out, seed, std::regex("shuffle seed: ([0-9]+)\n")))
        << first.out;
    const auto again = run_registry(
        six, {"--experimental", "--shuffle-seed", seed[1].str(), "--test-threads", "1"});
    EXPECT_EQ(started_order(again.out), started_order(first.out));
    // Guards the comparison above: two reports without any result line would both give an empty
    // order and count as equal.
    EXPECT_EQ(started_order(first.out).size(), 6U);
}

// --experimental only unlocks the options; by itself it neither reorders the tests nor prints a
// seed.
TEST(Shuffle, WithoutTheOptionTheRegistryOrderStays) {
    const auto run = run_registry(six, {"--experimental", "--test-threads", "1"});
    EXPECT_EQ(started_order(run.out), "abcdef");
    EXPECT_EQ(run.out.find("shuffle seed"), std::string::npos);
}

TEST(ReportTime, ResultLinesCarryTheTestTime) {
    constexpr std::array registry{entry("a_passes", samples::passes),
                                  entry("b_fails", samples::returns_failure),
                                  ignored_entry("c_ignored", samples::passes, "later")};
    // One thread and several give differently built reports, and the time has to appear in both.
    // An ignored test never ran, so its line carries its reason but no time.
    for (const char* threads : {"1", "2"}) {
        const auto run =
            run_registry(registry, {"--experimental", "--report-time", "--test-threads", threads});
        EXPECT_EQ(run.status, 101);
        for (const char* line : {"test a_passes ... ok <#s>\n", "test b_fails ... FAILED <#s>\n",
                                 "test c_ignored ... ignored, later\n"}) {
            EXPECT_NE(without_test_times(run.out).find(line), std::string::npos) << line << "\n"
                                                                                 << run.out;
        }
    }
    const auto sleeping = run_registry(std::array{entry("sleeps", samples::sleeps_briefly)},
                                       {"--experimental", "--report-time"});
    std::smatch shown;
    // Asserted, since the sub-matches read below would be empty without a match.
    ASSERT_TRUE(std::regex_search(sleeping.out, shown, std::regex("<([0-9]+)\\.([0-9]{3})s>")));
    // Seconds and milliseconds are put together as whole numbers: "<0.051s>" gives 0 * 1000 + 51 =
    // 51. Only a lower bound is checked, because a sleep may take longer than asked but not less.
    EXPECT_GE(std::stoi(shown[1].str()) * 1000 + std::stoi(shown[2].str()), 50)
        << "the test sleeps 50 ms: " << sleeping.out;
}

TEST(EnsureTime, WarnAndCriticalTimesPerTestKind) {
    // One test for each kind, so that the report shows which limits apply to which. The
    // unspecified one is only warned, so it is not held to the documentation limits, whose
    // critical time of 2 ms it would exceed.
    constexpr std::array registry{
        with_kind(entry("a_quick_unit", samples::passes), TestKind::unit),
        with_kind(entry("b_slow_integration", samples::sleeps_briefly), TestKind::integration),
        with_kind(entry("c_slow_doc", samples::sleeps_briefly), TestKind::documentation),
        with_kind(entry("d_slow_unspecified", samples::sleeps_briefly), TestKind::unspecified),
    };
    // The quick test has all the room it needs; the others sleep past their limits.
    const RunEnvironment environment{
        .time_unit = "1,60000", .time_integration = "1,60000", .time_doc = "1,2"};
    const auto run =
        run_registry(registry, {"--experimental", "--ensure-time", "--test-threads", "1"},
                     {.environment = environment});
    // Passing the critical time is a failure of the run, although each test function here returned
    // success.
    EXPECT_EQ(run.status, 101);
    // A test over its warn time alone still counts as passed, hence 3 passed and 1 failed. The
    // test over its critical time gets a failure notice like any other, with the time it took and
    // both limits as its message.
    EXPECT_EQ(without_test_times(run.out),
              "\nrunning 4 tests\n"
              "test a_quick_unit ... ok <#s>\n"
              "test b_slow_integration ... ok <#s> (over the warn time of 0.001s)\n"
              "test c_slow_doc ... FAILED <#s> (over the critical time of 0.002s)\n"
              "test d_slow_unspecified ... ok <#s> (over the warn time of 0.001s)\n"
              "\nfailures:\n"
              "\n---- c_slow_doc stdout ----\n"
              "test 'c_slow_doc' failed:\n"
              "ran for #s, over its critical time of 0.002s (warn time 0.001s)\n"
              "\n"
              "\nfailures:\n    c_slow_doc\n" +
                  summary(3, 1, 0, 0));
    EXPECT_EQ(run.err, "");
}

TEST(EnsureTime, DefaultThresholds) {
    // Called directly with no setting given, so the defaults are seen as values and no test has to
    // be timed. The same numbers stand in the help text, so changing one means changing the other.
    const auto limits = detail::time_limits_from({});
    // The result may hold an error instead of limits, so it must be checked before value() is
    // read.
    ASSERT_TRUE(limits);
    using std::chrono::milliseconds;
    EXPECT_EQ(limits.value().unit.warn, milliseconds(50));
    EXPECT_EQ(limits.value().unit.critical, milliseconds(100));
    EXPECT_EQ(limits.value().integration.warn, milliseconds(500));
    EXPECT_EQ(limits.value().integration.critical, milliseconds(1000));
    EXPECT_EQ(limits.value().documentation.warn, milliseconds(100));
    EXPECT_EQ(limits.value().documentation.critical, milliseconds(200));
}

// The 11 malformed values are each tried in all three variables, which gives 33 refused runs, and
// once more in a run without --ensure-time, which must ignore them.
TEST(EnsureTime, MalformedThresholdsAreRefused) {
    constexpr std::array registry{entry("a_passes", samples::passes)};
    // The accepted form is strict: exactly two numbers, no sign, no blanks, no hex, and the first
    // not above the second, which rules out "10,5". The last value has the right form but does not
    // fit into 64 bits.
    const std::vector<std::string> malformed{"5",
                                             "5,",
                                             ",5",
                                             "a,b",
                                             "10,5",
                                             "1,2,3",
                                             "-1,5",
                                             " 1,2",
                                             "1,2 ",
                                             "0x1,2",
                                             "99999999999999999999,99999999999999999999"};
    samples::calls = 0;
    for (const std::string& value : malformed) {
        // Pairs a variable's name with an environment in which only that variable is set, so the
        // error must name the right one.
        struct Setting {
            const char* name;
            RunEnvironment environment;
        };
        for (const Setting& setting :
             {Setting{"TESTRUN_TIME_UNIT", {.time_unit = value}},
              Setting{"TESTRUN_TIME_INTEGRATION", {.time_integration = value}},
              Setting{"TESTRUN_TIME_DOC", {.time_doc = value}}}) {
            const auto run = run_registry(registry, {"--experimental", "--ensure-time"},
                                          {.environment = setting.environment});
            EXPECT_EQ(run.status, 101) << value;
            EXPECT_EQ(run.err, "error: " + std::string(setting.name) +
                                   " must be WARN_MS,CRITICAL_MS in whole milliseconds with "
                                   "WARN_MS <= CRITICAL_MS (was '" +
                                   value + "')\n");
            EXPECT_EQ(run.out, "");
        }
        // Only --ensure-time reads them.
        const auto plain = run_registry(registry, {"--experimental", "--report-time"},
                                        {.environment = {.time_unit = value}});
        EXPECT_EQ(plain.status, 0) << plain.err;
    }
    // Only the runs without --ensure-time may reach the test, one for each malformed value, so the
    // refused runs add nothing to the count.
    EXPECT_EQ(samples::calls, static_cast<int>(malformed.size()));

    // The border of the rule: warn and critical may be equal, even 0, and an empty variable counts
    // as not set rather than as malformed. Only the error text is compared, since the question is
    // whether the settings are taken, not how the test ends.
    const auto equal = run_registry(registry, {"--experimental", "--ensure-time"},
                                    {.environment = {.time_unit = "0,0", .time_doc = ""}});
    EXPECT_EQ(equal.err, "") << "equal thresholds and an empty setting are accepted";
}

// The registry has a failing test as well, so the comparison covers the failure notice and the
// status 101, not just the result lines. One thread keeps the order of both reports the same.
TEST(ForceRunInProcess, IsAcceptedAndChangesNothing) {
    constexpr std::array registry{entry("a_passes", samples::passes),
                                  entry("b_fails", samples::fails_through_fail)};
    const auto plain = run_registry(registry, {"--test-threads", "1"});
    const auto forced =
        run_registry(registry, {"--experimental", "--force-run-in-process", "--test-threads", "1"});
    EXPECT_EQ(forced.status, plain.status);
    EXPECT_EQ(without_time(forced.out), without_time(plain.out));
}

// The two tests that expect a failure vanish from the heading and the results and appear only as
// "2 filtered out". An ignored test is not affected.
TEST(ExcludeExpectedFailures, LeavesThemOutAsFilteredOut) {
    using Kind = ExpectedFailure::Kind;
    constexpr std::array registry{
        entry("a_passes", samples::passes),
        expecting_failure(entry("b_expects_any", samples::returns_failure), {Kind::any}),
        expecting_failure(entry("c_expects_text", samples::passes), {Kind::with_text, "x"}),
        ignored_entry("d_ignored", samples::passes)};
    const auto run = run_registry(
        registry, {"--experimental", "--exclude-expected-failures", "--test-threads", "1"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(without_time(run.out),
              "\nrunning 2 tests\ntest a_passes ... ok\ntest d_ignored ... ignored\n" +
                  summary(1, 0, 1, 2));
    // The listing applies the same selection, so it shows which tests a run with these options
    // would take.
    const auto listed =
        run_registry(registry, {"--experimental", "--exclude-expected-failures", "--list"});
    EXPECT_EQ(listed.out, "a_passes: test\nd_ignored: test\n\n2 tests, 0 benchmarks\n");
}

// Three failures of different origin: a failed fail(), a returned failure without the expected
// text, and a returned failure in a test whose name needs quoting.
TEST(FailureNotice, NamesTheLocationAndEndsWithTheReRunCommand) {
    using Kind = ExpectedFailure::Kind;
    constexpr std::array registry{
        with_span(entry("a_fails", samples::fails_through_fail), "suite/a_test.cpp", 7, 5),
        with_span(expecting_failure(entry("b_wrong_text", samples::returns_failure),
                                    {Kind::with_text, "elsewhere"}),
                  "suite/b_test.cpp", 30, 21),
        with_span(entry("c odd 'name'", samples::returns_failure), "suite/c test.cpp", 1, 1)};
    // The first element is the program name. It contains a space, so the re-run line must quote it
    // to be usable in a shell; run() is called directly here so that this name can be given.
    const std::vector<std::string> args{"./my suite", "--test-threads", "1"};
    testing::TextSink out;
    testing::TextSink err;
    EXPECT_EQ(run(registry, args, {out, err}, {}), 101);
    // A failed fail() is located at that call, not at the entry.
    const std::string fail_site = samples::fails_through_fail_site();
    ASSERT_FALSE(fail_site.empty());
    // The test's own output comes before the notice, and the entry's "suite/a_test.cpp:7:5" does
    // not appear as the location.
    EXPECT_NE(out.text().find("---- a_fails stdout ----\n"
                              "before failing\n"
                              "test 'a_fails' failed:\n"
                              "broke on purpose\n"
                              "at " +
                              fail_site +
                              "\n"
                              "re-run just this test with: './my suite' --exact a_fails\n"
                              "\n"),
              std::string::npos)
        << out.text();
    // The original failure message is kept and the note on the missing text is added below it.
    EXPECT_NE(out.text().find("test 'b_wrong_text' failed:\n"
                              "returned failure\n"
                              "note: the failure message does not contain the expected text "
                              "\"elsewhere\"\n"
                              "at suite/b_test.cpp:30:21\n"
                              "re-run just this test with: './my suite' --exact b_wrong_text\n"),
              std::string::npos)
        << out.text();
    // In a shell, a single quote cannot stand inside single quotes, so each one closes the
    // quoting, adds an escaped quote and opens it again. The path after "at" is not part of a
    // command and stays unquoted despite its space.
    EXPECT_NE(out.text().find("at suite/c test.cpp:1:1\n"
                              "re-run just this test with: './my suite' --exact "
                              "'c odd '\\''name'\\'''\n"),
              std::string::npos)
        << out.text();

    // Without capture the notice, location and re-run line included, goes to standard error.
    const auto uncaptured = run_registry(std::array{registry[0]}, {"--nocapture"});
    // Compared whole: the test's own "before failing" must not turn up in standard error. The name
    // "prog" needs no quotes and gets none.
    EXPECT_EQ(uncaptured.err, "test 'a_fails' failed:\nbroke on purpose\nat " + fail_site +
                                  "\nre-run just this test with: prog --exact a_fails\n");
}

// Only a failed fail() has a place of its own; every other failure is the test's as a whole.
TEST(FailureNotice, LocatesAFailedCheckAtItsCallAndAnyOtherFailureAtTheEntry) {
    using Kind = ExpectedFailure::Kind;
    const std::string fail_site = samples::fails_through_fail_site();
    ASSERT_FALSE(fail_site.empty());
    const std::string entry_site = "suite/x_test.cpp:40:9";
    struct Case {
        TestEntry entry;
        std::string site;
    };
    // The first three cases fail through fail() and are located at that call, even inside a helper
    // or when the expected text is missing. The others have no usable place: a returned value,
    // foreign exceptions, a failure whose site is absent or unknown, a null function, which is
    // reported as a failure, and a test that passed against expectation.
    const std::vector<Case> cases{
        {entry("fails_through_fail", samples::fails_through_fail), fail_site},
        {entry("fails_in_helper", samples::fails_in_helper), samples::fails_in_helper_site()},
        {expecting_failure(entry("fail_with_other_text", samples::fails_through_fail),
                           {Kind::with_text, "elsewhere"}),
         fail_site},
        {entry("returns_failure", samples::returns_failure), entry_site},
        {entry("throws_runtime_error", samples::throws_runtime_error), entry_site},
        {entry("throws_int", samples::throws_int), entry_site},
        {entry("failure_without_site", samples::throws_failure_without_site), entry_site},
        {entry("failure_at_unknown_site", samples::throws_failure_at_unknown_site), entry_site},
        {entry("no_function", nullptr), entry_site},
        {expecting_failure(entry("passes_unexpectedly", samples::passes), {Kind::any}), entry_site},
    };
    for (const Case& c : cases) {
        // Each case gets a registry of its own, so the only notice in the report belongs to it.
        const std::array registry{with_span(c.entry, "suite/x_test.cpp", 40, 9)};
        const auto run = run_registry(registry, {});
        EXPECT_EQ(run.status, 101) << c.entry.name;
        const std::string expected = "\nat " + c.site +
                                     "\nre-run just this test with: prog --exact " +
                                     std::string(c.entry.name) + "\n";
        // The leading newline ties the location to the start of a line, and the re-run command
        // must follow it directly.
        EXPECT_NE(run.out.find(expected), std::string::npos) << c.entry.name << "\n" << run.out;
        // Relative to the repository root: the build machine's checkout never shows.
        EXPECT_EQ(run.out.find(PROJECT_SOURCE_DIR), std::string::npos) << run.out;
    }
}

// The name would be repeated in each re-run line, and it is checked ahead of the options: neither
// --help nor --list gets past it.
TEST(ProgramName, ThatIsNotUtf8IsRefusedBeforeAnyTest) {
    constexpr std::array registry{entry("a_passes", samples::passes)};
    samples::calls = 0;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"pr\xffog"}, std::vector<std::string>{"pr\xffog", "--help"},
          std::vector<std::string>{"\xc0\xaf", "--list"}}) {
        testing::TextSink out;
        testing::TextSink err;
        EXPECT_EQ(run(registry, args, {out, err}, {}), 101);
        EXPECT_EQ(out.text(), "");
        // The bad bytes are shown as U+FFFD: the single "\xff" becomes one, while "\xc0\xaf"
        // becomes two, as neither byte can begin a sequence.
        EXPECT_EQ(err.text(),
                  "error: the program name is not valid UTF-8: \"" +
                      (args[0] == "pr\xffog" ? std::string("pr\xEF\xBF\xBDog")
                                             : std::string("\xEF\xBF\xBD\xEF\xBF\xBD")) +
                      "\"\n");
    }
    EXPECT_EQ(samples::calls, 0);
}

}  // namespace
}  // namespace testrun
