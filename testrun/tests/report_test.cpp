// The report as a user reads it: exact lines for each format and option that shapes it.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "testrun/tests/harness.hpp"
#include "testrun/tests/samples.hpp"

namespace testrun {
namespace {

using testing::entry;
using testing::ignored_entry;
using testing::run_registry;
using testing::without_time;

// One entry for each way a test can end: a pass, a reported failure, a returned failure, a
// standard exception, a thrown value of another type, and ignored with and without a reason.
constexpr std::array mixed{
    entry("a_passes", samples::passes),
    entry("b_fails", samples::fails_through_fail),
    entry("c_returns_failure", samples::returns_failure),
    entry("d_throws", samples::throws_runtime_error),
    entry("e_throws_int", samples::throws_int),
    ignored_entry("f_ignored", samples::passes, "needs a network"),
    ignored_entry("g_ignored", samples::passes),
};
// The expected texts below list results in name order, so an entry added out of place stops the
// build here.
static_assert(sorted_by_name(mixed));

// Captured output comes first in a block and the failure notice after it, as "before failing"
// shows. The passing and ignored entries appear neither in the blocks nor in the closing list of
// names.
constexpr std::string_view mixed_failures =
    "\nfailures:\n"
    "\n"
    "---- b_fails stdout ----\n"
    "before failing\n"
    "test 'b_fails' failed:\n"
    "broke on purpose\n"
    "\n"
    "---- c_returns_failure stdout ----\n"
    "test 'c_returns_failure' failed:\n"
    "returned failure\n"
    "\n"
    "---- d_throws stdout ----\n"
    "test 'd_throws' failed:\n"
    "unexpected exception: boom\n"
    "\n"
    "---- e_throws_int stdout ----\n"
    "test 'e_throws_int' failed:\n"
    "unexpected exception of an unknown type\n"
    "\n"
    "\nfailures:\n"
    "    b_fails\n"
    "    c_returns_failure\n"
    "    d_throws\n"
    "    e_throws_int\n";

// The counts add up to the registry: 1 + 4 + 2 = 7. The "#" stands where without_time has removed
// the varying run time.
constexpr std::string_view mixed_summary =
    "\ntest result: FAILED. 1 passed; 4 failed; 2 ignored; 0 measured; 0 filtered out; "
    "finished in #s\n\n";

TEST(Report, DefaultPrettyReportWithEveryWayOfFailing) {
    samples::calls = 0;
    const auto run = run_registry(mixed, {"--test-threads", "1"});
    EXPECT_EQ(run.status, 101);
    EXPECT_EQ(without_time(run.out), std::string("\nrunning 7 tests\n"
                                                 "test a_passes ... ok\n"
                                                 "test b_fails ... FAILED\n"
                                                 "test c_returns_failure ... FAILED\n"
                                                 "test d_throws ... FAILED\n"
                                                 "test e_throws_int ... FAILED\n"
                                                 "test f_ignored ... ignored, needs a network\n"
                                                 "test g_ignored ... ignored\n") +
                                         std::string(mixed_failures) + std::string(mixed_summary));
    EXPECT_EQ(run.err, "");
    // One pass and four failures make 5 calls. The ignored entries use the same function as
    // a_passes, so running them too would raise the count to 7.
    EXPECT_EQ(samples::calls, 5) << "each selected test runs once, ignored ones not at all";
}

TEST(Report, TerseFormatPrintsOneCharacterPerTest) {
    // Three spellings must give the same report: the short flag, --format terse and --quiet.
    for (const auto& args : {std::vector<std::string>{"-q", "--test-threads", "1"},
                             std::vector<std::string>{"--format", "terse", "--test-threads=1"},
                             std::vector<std::string>{"--quiet", "--test-threads", "1"}}) {
        const auto run = run_registry(mixed, args);
        EXPECT_EQ(run.status, 101);
        // Read by position, the row is a pass, four failures and two ignored tests, in registry
        // order because one thread is used. The failure details are the same as in the pretty
        // format.
        EXPECT_EQ(without_time(run.out), "\nrunning 7 tests\n.FFFFii\n" +
                                             std::string(mixed_failures) +
                                             std::string(mixed_summary))
            << args.front();
    }
}

TEST(Report, PassingRunSummaryAndRunTimeFormat) {
    constexpr std::array registry{entry("only", samples::passes)};
    const auto run = run_registry(registry, {});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(without_time(run.out),
              "\nrunning 1 test\ntest only ... ok\n\n"
              "test result: ok. 1 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; "
              "finished in #s\n\n");
    // Looks at the raw text because without_time hides the number. It matches times that print as
    // 0.0 something, so the run has to end in less than about a tenth of a second.
    EXPECT_NE(run.out.find("finished in 0.0"), std::string::npos) << run.out;
}

TEST(Report, OneThreadPrintsTheNameAsTheTestStarts) {
    // Without capture the test's own output lands between the name and the result word.
    constexpr std::array registry{entry("a_prints", samples::prints_hello),
                                  entry("b_prints", samples::prints_hello)};
    const auto run = run_registry(registry, {"--test-threads", "1", "--nocapture"});
    EXPECT_EQ(run.status, 0);
    // The name has to reach the output before the test body starts, or "hello" would come first.
    // The sample's own newline then pushes "ok" onto a line of its own.
    EXPECT_EQ(without_time(run.out),
              "\nrunning 2 tests\n"
              "test a_prints ... hello\nok\n"
              "test b_prints ... hello\nok\n"
              "\ntest result: ok. 2 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; "
              "finished in #s\n\n");
}

TEST(Report, SeveralThreadsPrintWholeLinesInTheOrderTestsEnd) {
    // The first test cannot end before the second one's result line is out, so the order is
    // fixed and the test also proves that both ran at the same time.
    constexpr std::array registry{entry("first_waits", samples::waits_for_second_result),
                                  entry("second_prints", samples::prints_hello)};
    const auto run = run_registry(registry, {"--test-threads", "2", "--no-capture"});
    EXPECT_EQ(run.status, 0);
    // With two threads a name is held back until its result is known, so "hello" stands alone and
    // not behind an unfinished line. The entry registered first is reported last.
    EXPECT_EQ(without_time(run.out),
              "\nrunning 2 tests\n"
              "hello\n"
              "test second_prints ... ok\n"
              "test first_waits ... ok\n"
              "\ntest result: ok. 2 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; "
              "finished in #s\n\n");
}

TEST(Report, NeverMoreTestsAtOnceThanTheThreadCount) {
    // Five tests on two threads, so there is more work waiting than the limit lets run together.
    constexpr std::array registry{entry("gate_1", samples::gate), entry("gate_2", samples::gate),
                                  entry("gate_3", samples::gate), entry("gate_4", samples::gate),
                                  entry("gate_5", samples::gate)};
    // The gate's state lives outside the tests, so values from an earlier use must be cleared
    // before the run.
    samples::reset_gate();
    const auto run = run_registry(registry, {"--test-threads", "2"});
    EXPECT_EQ(run.status, 0) << run.out;
    // Equality checks both directions: a peak of 3 would break the limit, and a peak of 1 would
    // mean that the second thread was not used.
    EXPECT_EQ(samples::gate_peak, 2);
}

TEST(Report, FailureInOneTestLeavesTheOthersAlone) {
    constexpr std::array registry{entry("a_fails", samples::fails_through_fail),
                                  entry("b_passes", samples::passes),
                                  entry("c_passes", samples::passes)};
    const auto run = run_registry(registry, {"--test-threads", "3"});
    EXPECT_EQ(run.status, 101);
    // With three threads the result lines may come in different orders, so each line is searched
    // for separately instead of comparing the whole report.
    for (const char* line :
         {"test a_fails ... FAILED\n", "test b_passes ... ok\n", "test c_passes ... ok\n",
          "test result: FAILED. 2 passed; 1 failed; 0 ignored;"}) {
        EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
    }
}

TEST(Report, ShowOutputAddsTheCapturedOutputOfPassedTests) {
    constexpr std::array registry{entry("a_prints", samples::prints_to_both_streams),
                                  entry("b_fails", samples::fails_through_fail),
                                  entry("c_silent", samples::passes)};
    const auto run = run_registry(registry, {"--show-output", "--test-threads", "1"});
    EXPECT_EQ(run.status, 101);
    // Output to either stream ends up in one block under the "stdout" heading. c_silent wrote
    // nothing, so it has no block, yet it is still named in the list of successes. The successes
    // come before the failures.
    EXPECT_EQ(without_time(run.out),
              "\nrunning 3 tests\n"
              "test a_prints ... ok\n"
              "test b_fails ... FAILED\n"
              "test c_silent ... ok\n"
              "\nsuccesses:\n"
              "\n"
              "---- a_prints stdout ----\n"
              "to out\nto err\n"
              "\n"
              "\nsuccesses:\n"
              "    a_prints\n"
              "    c_silent\n"
              "\nfailures:\n"
              "\n"
              "---- b_fails stdout ----\n"
              "before failing\ntest 'b_fails' failed:\nbroke on purpose\n"
              "\n"
              "\nfailures:\n"
              "    b_fails\n"
              "\ntest result: FAILED. 2 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out; "
              "finished in #s\n\n");
    EXPECT_EQ(run.err, "");
}

TEST(Report, WithoutCaptureOutputAndNoticeGoStraightOut) {
    constexpr std::array registry{entry("a_prints", samples::prints_to_both_streams),
                                  entry("b_fails", samples::fails_through_fail)};
    // The failure block is missing because nothing was captured, which leaves two "failures:"
    // headings in a row: an empty details section and then the list of names.
    const std::string expected_out =
        "\nrunning 2 tests\n"
        "test a_prints ... to out\nok\n"
        "test b_fails ... before failing\nFAILED\n"
        "\nfailures:\n"
        "\nfailures:\n"
        "    b_fails\n"
        "\ntest result: FAILED. 1 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out; "
        "finished in #s\n\n";
    // The failure notice goes to standard error right after the test's own text, so it does not
    // appear in the report.
    const std::string expected_err = "to err\ntest 'b_fails' failed:\nbroke on purpose\n";

    // The option, in both spellings, and the environment setting must behave alike. In the
    // environment "1" and "yes" both turn capture off, so the value need not be a number.
    for (const auto& [args, nocapture] :
         {std::pair<std::vector<std::string>, std::optional<std::string>>{{"--no-capture"}, {}},
          {{"--nocapture"}, {}},
          {{}, "1"},
          {{}, "yes"}}) {
        std::vector<std::string> all = args;
        // A single thread makes the names appear before the tests' output, as the expected text
        // requires.
        all.insert(all.end(), {"--test-threads", "1"});
        const auto run = run_registry(registry, all, {.environment = {.nocapture = nocapture}});
        EXPECT_EQ(run.status, 101);
        EXPECT_EQ(without_time(run.out), expected_out) << nocapture.value_or("option");
        EXPECT_EQ(run.err, expected_err) << nocapture.value_or("option");
    }
    // An empty value and "0" count as not set: standard error stays empty and the failure block
    // returns to the report.
    for (const char* keeps_capture : {"", "0"}) {
        const auto run = run_registry(registry, {"--test-threads", "1"},
                                      {.environment = {.nocapture = keeps_capture}});
        EXPECT_EQ(run.err, "") << '"' << keeps_capture << '"';
        EXPECT_NE(run.out.find("---- b_fails stdout ----"), std::string::npos);
    }
}

TEST(Report, ExpectedFailures) {
    // Being constexpr, the helper can fill the registry below at compile time. It changes nothing
    // but the expectation of an ordinary entry.
    constexpr auto expecting = [](std::string_view name, TestFn function,
                                  ExpectedFailure expected) {
        TestEntry result = entry(name, function);
        result.should_fail = expected;
        return result;
    };
    using Kind = ExpectedFailure::Kind;
    // The expected text is matched as a part of the failure message: "broke on purpose" contains
    // "on purpose", so c passes, but it does not contain "elsewhere", so d fails. A test that
    // passes although a failure was expected counts as failed, as in b and e.
    constexpr std::array registry{
        expecting("a_any_fails", samples::returns_failure, {Kind::any}),
        expecting("b_any_passes", samples::passes, {Kind::any}),
        expecting("c_text_matches", samples::fails_through_fail, {Kind::with_text, "on purpose"}),
        expecting("d_text_differs", samples::fails_through_fail, {Kind::with_text, "elsewhere"}),
        expecting("e_text_passes", samples::passes, {Kind::with_text, "elsewhere"}),
    };
    const auto run = run_registry(registry, {"--test-threads", "1"});
    EXPECT_EQ(run.status, 101);
    // For d the original message is kept and a note explains the mismatch. For b and e there is no
    // message to show, so the notice says that no failure came, and e adds the text that was
    // wanted.
    EXPECT_EQ(without_time(run.out),
              "\nrunning 5 tests\n"
              "test a_any_fails ... ok\n"
              "test b_any_passes ... FAILED\n"
              "test c_text_matches ... ok\n"
              "test d_text_differs ... FAILED\n"
              "test e_text_passes ... FAILED\n"
              "\nfailures:\n"
              "\n"
              "---- b_any_passes stdout ----\n"
              "test 'b_any_passes' failed:\ntest did not fail as expected\n"
              "\n"
              "---- d_text_differs stdout ----\n"
              "before failing\ntest 'd_text_differs' failed:\nbroke on purpose\n"
              "note: the failure message does not contain the expected text \"elsewhere\"\n"
              "\n"
              "---- e_text_passes stdout ----\n"
              "test 'e_text_passes' failed:\ntest did not fail as expected (expected a failure "
              "containing \"elsewhere\")\n"
              "\n"
              "\nfailures:\n"
              "    b_any_passes\n"
              "    d_text_differs\n"
              "    e_text_passes\n"
              "\ntest result: FAILED. 2 passed; 3 failed; 0 ignored; 0 measured; 0 filtered out; "
              "finished in #s\n\n");
}

TEST(Report, EntryWithoutFunctionFailsInsteadOfCrashing) {
    TestEntry broken = entry("broken", nullptr);
    // Expecting any failure makes the case stricter: a missing function must still be reported as
    // failed and must not pass as the failure that was expected.
    broken.should_fail = {ExpectedFailure::Kind::any};
    // The entry is changed after it is built, so this registry is made at run time, unlike the
    // constexpr ones above.
    const std::array registry{broken};
    const auto run = run_registry(registry, {});
    EXPECT_EQ(run.status, 101);
    EXPECT_NE(run.out.find("test 'broken' failed:\nthe registry entry has no test function\n"),
              std::string::npos)
        << run.out;
}

}  // namespace
}  // namespace testrun
