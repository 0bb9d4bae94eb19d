// The runner as a process: exit statuses through test_main_static, arguments read from the
// process itself, and reports that cannot be written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "foundation/unique_fd.hpp"
#include "testrun/tests/check_site.hpp"
#include "testsupport/child_run.hpp"

namespace {

// What a test sees of one finished child. The initial status matches no exit status expected
// below, so a child that could not be started also fails the status checks.
struct ChildRun {
    int status = -1;  // exit status; -1 when the child did not exit normally
    std::string out;
    std::string err;
};

// Runs the demo suite with `args` through testsupport's runner. Its standard output goes to
// `out_fd` when given (the caller keeps ownership), otherwise it is captured, apart from
// standard error. The program name is the suite's path unless `program` is given.
ChildRun run_demo(const std::vector<std::string>& args, int out_fd = -1,
                  const std::string& program = DEMO_SUITE) {
    ChildRun run;
    // The executed file is the demo suite in every case. `program` only changes the name the child
    // receives as its first argument, which lets a test pass a name that is no real path.
    auto ran = testsupport::run_child({.program = DEMO_SUITE,
                                       .args = args,
                                       .argv0 = program,
                                       .output = testsupport::ChildOutput::separate,
                                       .stdout_fd = out_fd});
    // A string in the variant means the child could not be run. The failure is recorded without
    // ending the test, and returning here keeps `std::get` below from throwing on the wrong
    // alternative.
    if (auto* error = std::get_if<std::string>(&ran)) {
        ADD_FAILURE() << *error;
        return run;
    }
    auto& outcome = std::get<testsupport::ChildOutcome>(ran);
    run.status = outcome.exit_code();
    run.out = std::move(outcome.output);
    run.err = std::move(outcome.errors);
    return run;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(Process, ExitStatusFollowsTheResults) {
    // The filter leaves one of the two demo tests, hence one passed and one filtered out.
    const ChildRun passing = run_demo({"demo_passes"});
    EXPECT_EQ(passing.status, 0) << passing.err;
    EXPECT_TRUE(contains(passing.out, "test demo_passes ... ok\n")) << passing.out;
    EXPECT_TRUE(contains(passing.out, "1 passed; 0 failed; 0 ignored; 0 measured; 1 filtered out"));

    // Without a filter the failing test runs too, and one failure is enough for status 101.
    const ChildRun failing = run_demo({});
    EXPECT_EQ(failing.status, 101);
    EXPECT_TRUE(contains(failing.out, "test demo_fails ... FAILED\n")) << failing.out;
    EXPECT_TRUE(contains(failing.out, "test 'demo_fails' failed:\ndemo failure\n"));
    EXPECT_TRUE(contains(failing.out, "test result: FAILED. 1 passed; 1 failed;"));

    const ChildRun listed = run_demo({"--list"});
    EXPECT_EQ(listed.status, 0);
    EXPECT_EQ(listed.out, "demo_fails: test\ndemo_passes: test\n\n2 tests, 0 benchmarks\n");

    // A rejected option also gives 101, so the status alone does not tell it from a failed test;
    // the message on standard error does.
    const ChildRun refused = run_demo({"--test-threads", "0"});
    EXPECT_EQ(refused.status, 101);
    EXPECT_EQ(refused.err, "error: argument for --test-threads must not be 0\n");

    const ChildRun help = run_demo({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(
        help.out.starts_with(std::string("Usage: ") + DEMO_SUITE + " [OPTIONS] [FILTERS...]\n"))
        << help.out;
}

TEST(Process, ArgumentThatIsNotUtf8StopsBeforeAnyTest) {
    // The byte `\xff` cannot occur in UTF-8. Arguments are counted from 1 after the program name,
    // so this is argument 2, and the message shows the bad byte as U+FFFD, encoded as `EF BF BD`.
    // The valid filter before it must not start a test.
    const ChildRun run = run_demo({"demo_passes", "bad\xff"});
    EXPECT_EQ(run.status, 101);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "error: command-line argument 2 is not valid UTF-8: \"bad\xEF\xBF\xBD\"\n");
}

TEST(Process, ProgramNameThatIsNotUtf8StopsBeforeAnyTest) {
    // The -1 keeps standard output captured, so the test can check that it stayed empty.
    const ChildRun run = run_demo({"demo_passes"}, -1, "demo\xff");
    EXPECT_EQ(run.status, 101);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "error: the program name is not valid UTF-8: \"demo\xEF\xBF\xBD\"\n");
}

TEST(Process, FailureNoticeGivesTheLocationAndTheReRunCommand) {
    const ChildRun failing = run_demo({"--exact", "demo_fails"});
    EXPECT_EQ(failing.status, 101);
    // At the fail() call, relative to the repository root like the entry's own file.
    const std::string site = testrun::testing::check_site(
        PROJECT_SOURCE_DIR, "testrun/tests/demo_main.cpp", "testrun::fail(\"demo failure\")");
    ASSERT_FALSE(site.empty());
    EXPECT_TRUE(contains(failing.out, "test 'demo_fails' failed:\ndemo failure\nat " + site +
                                          "\nre-run just this test with: " + DEMO_SUITE +
                                          " --exact demo_fails\n"))
        << failing.out;
    // The location must be relative, so the absolute source directory must not follow `at`
    // anywhere in the output.
    EXPECT_FALSE(contains(failing.out, std::string("at ") + PROJECT_SOURCE_DIR)) << failing.out;
}

TEST(Process, ClosedStandardOutputIsAnIoError) {
    std::array<int, 2> ends{};
    // `O_CLOEXEC` keeps these descriptors from staying open in the child under their own numbers.
    // The two `UniqueFd` objects then take ownership, and `write_end` has to live until `run_demo`
    // returns, which only borrows it.
    ASSERT_EQ(::pipe2(ends.data(), O_CLOEXEC), 0);
    foundation::UniqueFd read_end(ends[0]);
    const foundation::UniqueFd write_end(ends[1]);
    read_end.reset();  // nobody will ever read: every write gets EPIPE
    const ChildRun run = run_demo({}, write_end.get());
    // The child has to survive the signal and report the write error itself. Were it killed, the
    // status would be -1 and not 101.
    EXPECT_EQ(run.status, 101) << "a child killed by SIGPIPE has no exit status";
    EXPECT_EQ(run.err, "error: io error when listing tests: Broken pipe\n");
}

TEST(Process, FullDiskBehindLogfileIsAnIoError) {
    for (const char* args : {"--logfile", "--list"}) {
        // `/dev/full` opens normally but fails each write with "No space left on device". This
        // reaches the path where writing the log fails, as opposed to opening it.
        std::vector<std::string> argv{"--logfile", "/dev/full"};
        // The loop value only selects the mode: `--logfile` stands for an ordinary run, and
        // `--list` adds that option to the same arguments.
        if (std::string(args) == "--list") {
            argv.emplace_back("--list");
        }
        const ChildRun run = run_demo(argv);
        EXPECT_EQ(run.status, 101);
        EXPECT_EQ(run.err, "error: io error when listing tests: No space left on device\n");
    }
}

}  // namespace
