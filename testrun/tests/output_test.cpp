// Where the report goes: colour, the log file, a report that cannot be written, slow notices.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "testrun/src/console.hpp"
#include "testrun/src/reporter.hpp"
#include "testrun/tests/harness.hpp"
#include "testrun/tests/samples.hpp"

namespace testrun {
namespace {

using testing::entry;
using testing::run_registry;
using testing::without_time;

// Shared by the colour, log file and broken-report tests: one pass, one failure and one ignored
// entry, so a full run exits with 101 and shows each result word once. The expected texts below
// spell out these names, their order and the counts, so a change here has to be carried into them.
constexpr std::array registry{
    entry("a_passes", samples::passes),
    entry("b_fails", samples::returns_failure),
    testing::ignored_entry("c_ignored", samples::passes),
};

// Removes each escape sequence made of ESC, `[`, digits and `m`, which covers the colour codes and
// the reset code used in this file. A combined code such as `ESC[1;31m` would not match because of
// the semicolon, and would then make the log comparison fail.
std::string without_color(const std::string& text) {
    static const std::regex code("\x1b\\[[0-9]+m");
    return std::regex_replace(text, code, "");
}

TEST(Output, ColorMarksTheResultWords) {
    const std::string green = "\x1b[32m";
    const std::string red = "\x1b[31m";
    const std::string yellow = "\x1b[33m";
    const std::string reset = "\x1b[0m";
    // One thread gives a fixed order, with each result on the line of its test name. The duration
    // differs from run to run, so `without_time` turns it into `#` before the whole text is
    // compared.
    const auto pretty = run_registry(registry, {"--color", "always", "--test-threads", "1"});
    EXPECT_EQ(
        without_time(pretty.out),
        "\nrunning 3 tests\n"
        "test a_passes ... " +
            green + "ok" + reset +
            "\n"
            "test b_fails ... " +
            red + "FAILED" + reset +
            "\n"
            "test c_ignored ... " +
            yellow + "ignored" + reset +
            "\n"
            "\nfailures:\n\n---- b_fails stdout ----\ntest 'b_fails' failed:\nreturned failure\n\n"
            "\nfailures:\n    b_fails\n"
            "\ntest result: " +
            red + "FAILED" + reset +
            ". 1 passed; 1 failed; 1 ignored; 0 measured; 0 filtered out; finished in #s\n\n");

    // The same option in its `=` form. Terse output wraps each single character in its own colour
    // and reset, giving a green `.`, a red `F` and a yellow `i`. Only the start is compared, so
    // the duration at the end does not matter.
    const auto terse = run_registry(registry, {"--color=always", "-q", "--test-threads", "1"});
    EXPECT_TRUE(terse.out.starts_with("\nrunning 3 tests\n" + green + "." + reset + red + "F" +
                                      reset + yellow + "i" + reset + "\n"))
        << terse.out;
}

TEST(Output, ColorAutoNeedsATerminalAndCapture) {
    struct ColorCase {
        std::vector<std::string> args;
        bool terminal;
        bool colored;
    };
    // Without an option, or with `auto`, colour needs both a terminal and captured output:
    // `--nocapture` on a terminal stays plain. The explicit choices override both conditions, so
    // `never` is plain on a terminal and `always` is coloured without one, even with
    // `--nocapture`.
    const std::vector<ColorCase> cases{
        {{}, true, true},
        {{}, false, false},
        {{"--color", "auto"}, true, true},
        {{"--nocapture"}, true, false},
        {{"--color", "never"}, true, false},
        {{"--color", "always", "--nocapture"}, false, true},
    };
    for (const ColorCase& color : cases) {
        const auto run = run_registry(registry, color.args, {.terminal = color.terminal});
        EXPECT_EQ(run.out.find("\x1b[") != std::string::npos, color.colored)
            << ::testing::PrintToString(color.args) << " terminal " << color.terminal;
    }
}

// Gives each test its own new directory, because gtest builds a fresh fixture object for every
// test. Tests can therefore reuse file names without seeing each other's files.
class LogFile : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "testrun-log-XXXXXX");
        // `mkdtemp` replaces the `XXXXXX` inside the buffer it is given, so the string must be
        // writable and `dir_` can only be taken from it afterwards. A failed assertion here keeps
        // the test body from running.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        // The overload with an error code does not throw on a file system error, so a failed
        // clean-up does not fail the test.
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    // Reads the whole file byte for byte. A file that cannot be opened yields an empty string, the
    // same as an empty file, so a missing log shows up as a mismatch with the expected report.
    static std::string read(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::filesystem::path dir_;
};

TEST_F(LogFile, HoldsTheReportWithoutColor) {
    const auto log = dir_ / "report.log";
    {
        // The inner block closes the stream, so the old text is in the file before the runner
        // opens it. It is made long on purpose: if the log were overwritten without being
        // truncated, the tail of this text would remain and the comparison would fail.
        std::ofstream stale(log);
        stale << "left over from an earlier run, longer than the report would ever be........"
                 "..............................................................................."
                 "..............................................................................."
                 "..............................................................................."
                 "..............................................................................."
                 "...............................................................................";
    }
    const auto run =
        run_registry(registry, {"--logfile", log.string(), "--color", "always", "--show-output"});
    EXPECT_EQ(run.status, 101);
    EXPECT_NE(run.out.find("\x1b["), std::string::npos);
    // Both texts come from the same run, so even the durations agree and need no masking. Colour
    // is forced on to show that it reaches standard output but not the log.
    EXPECT_EQ(read(log), without_color(run.out));

    // A second run on the same path must replace the first report, not append to it. A listing
    // goes to the log as well.
    const auto listed = run_registry(registry, {"--list", "--logfile=" + log.string()});
    EXPECT_EQ(listed.status, 0);
    EXPECT_EQ(read(log), listed.out);
}

TEST_F(LogFile, ThatCannotBeOpenedIsAnIoError) {
    // The counter is shared by all tests using the samples, so it is cleared first. Zero at the
    // end then shows that the failure came before any sample ran.
    samples::calls = 0;
    // The directory `missing` is not created, so opening the file fails with "No such file or
    // directory".
    const std::string log = (dir_ / "missing" / "x.log").string();
    const auto run = run_registry(registry, {"--logfile", log});
    EXPECT_EQ(run.status, 101);
    EXPECT_EQ(run.err,
              "error: io error when listing tests: " + log + ": No such file or directory\n");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(samples::calls, 0);
}

TEST(Output, ReportThatCannotBeWrittenEndsWithIoError) {
    for (const bool list : {false, true}) {
        testing::BrokenSink out(std::make_error_code(std::errc::broken_pipe));
        testing::TextSink err;
        std::vector<std::string> args{"prog"};
        if (list) {
            args.emplace_back("--list");
        }
        samples::calls = 0;
        // Calls `run` directly because the output has to be a sink that fails with a broken pipe.
        // Errors go to a separate working sink, so the message can still be read. An ordinary run
        // and `--list` are expected to give the same wording.
        const int status = run(registry, args, {out, err}, {});
        EXPECT_EQ(status, 101);
        EXPECT_EQ(err.text(), "error: io error when listing tests: Broken pipe\n");
        // Nothing new starts once the report is broken.
        EXPECT_EQ(samples::calls, 0);
    }
}

TEST(Output, SlowTestGetsOneNotice) {
    constexpr std::array slow{entry("slow", samples::waits_for_slow_notice)};
    // Lowers the threshold to 20 milliseconds so the test need not wait for the real one. The
    // notice prints it in seconds, hence `0.02` in the expected text.
    const testing::RunOptions quick_notice{
        .settings = {.slow_notice_after = std::chrono::milliseconds(20)}};
    const std::string notice = "test slow has been running for over 0.02 seconds\n";
    const std::string summary =
        "\ntest result: ok. 1 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; "
        "finished in #s\n\n";
    struct SlowCase {
        std::vector<std::string> args;
        std::string out;
    };
    // With two threads the name is not printed ahead of the result, so the notice stands on a line
    // of its own before it. In terse mode the notice precedes the `.` in the same way.
    const std::vector<SlowCase> cases{
        {{"--test-threads", "2"}, "\nrunning 1 test\n" + notice + "test slow ... ok\n" + summary},
        // The pending name part is closed so that the result still comes as one whole line.
        {{"--test-threads", "1"},
         "\nrunning 1 test\ntest slow ... \n" + notice + "test slow ... ok\n" + summary},
        {{"-q"}, "\nrunning 1 test\n" + notice + ".\n" + summary},
    };
    for (const SlowCase& slow_case : cases) {
        const auto run = run_registry(slow, slow_case.args, quick_notice);
        EXPECT_EQ(run.status, 0);
        // `front()` needs at least one argument in every case above.
        EXPECT_EQ(without_time(run.out), slow_case.out) << slow_case.args.front();
    }
}

TEST(Output, SlowNoticeStatesTheThresholdInSeconds) {
    testing::TextSink out;
    testing::TextSink err;
    // The reporter is driven by hand, so the notice can be checked without a test that really runs
    // for a minute. A whole number of seconds prints without decimals.
    detail::Console console(out, err, nullptr, false);
    detail::Reporter reporter(console, {});  // the default threshold of a real run
    reporter.test_slow(entry("long_one", samples::passes));
    EXPECT_EQ(out.text(), "test long_one has been running for over 60 seconds\n");
}

}  // namespace
}  // namespace testrun
