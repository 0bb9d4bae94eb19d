// The suite run whole against a tool that would hold it up: one that never exits (and ignores
// SIGTERM), one that leaves a process holding its output open, one whose helper writes late,
// ones that leave a helper running without the output (one of them a tree deaf to SIGTERM), one
// that leaves a FIFO for a sidecar; and the suite cancelled by a signal while its tools run, one
// of them with both its streams closed. Each run must end with its verdict and message, and
// leave no workspace, no running tool and no process a tool started.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/faults/flood_text.hpp"
#include "tests/faults/scene.hpp"
#include "tests/faults/suite_process.hpp"
#include "tests/suite_test_names.hpp"

namespace faults {
namespace {

using Clock = std::chrono::steady_clock;

using suite_test_names::accept_test;
using suite_test_names::reject_test;

std::string verdict(const char* test, const char* word) {
    return "test " + std::string(test) + " ... " + word + "\n";
}

std::string tool_prefix(const char* suite_tool) {
    return "terrakiln (" + std::string(suite_tool) + ")";
}

// What the suite says on standard error after the report when tools left processes running.
constexpr const char* two_leftovers_killed =
    "terrakiln_preflight: killed 2 processes that the bake tool left running\n";

struct BoundCase {
    const char* fault;
    const char* suite;
    int exit_code;
    std::vector<std::string> expected;                                 // fragments of the report
    std::vector<std::pair<std::string, std::string>> parameters = {};  // see Scene::launch
};

std::ostream& operator<<(std::ostream& out, const BoundCase& c) {
    return out << c.fault;
}

std::vector<BoundCase> bound_cases() {
    return {
        {"never_exits",
         SUITE_WITH_FAULT_TOOL_2S_LIMIT,
         101,
         {verdict(accept_test, "FAILED"), verdict(reject_test, "FAILED"),
          tool_prefix(FAULT_TOOL) +
              " did not finish within the run limit of 2 seconds and was killed; stdout= "
              "stderr=\n",
          "test result: FAILED. 0 passed; 2 failed; "}},
        {"holder_keeps_pipes",
         SUITE_WITH_FAULT_TOOL,
         101,
         {verdict(accept_test, "FAILED"), verdict(reject_test, "FAILED"),
          tool_prefix(FAULT_TOOL) +
              " exited (wait status 0), but a process it started still holds its output open 3 "
              "seconds later; stdout= stderr=\n",
          // The refusal is quoted as far as it came.
          tool_prefix(FAULT_TOOL) +
              " exited (wait status 512), but a process it started still holds its output open "
              "3 seconds later; stdout= stderr=" +
              std::string(rejection_line) + "\n",
          two_leftovers_killed}},
        // Helpers that let go of the output are no fault of the verdict, but must not outlive
        // the suite, in the tool's session or in one of their own.
        {"lingering_helper",
         SUITE_WITH_FAULT_TOOL,
         0,
         {verdict(accept_test, "ok"), verdict(reject_test, "ok"), two_leftovers_killed}},
        {"daemon_helper",
         SUITE_WITH_FAULT_TOOL,
         0,
         {verdict(accept_test, "ok"), verdict(reject_test, "ok"), two_leftovers_killed}},
        // However many exited orphans there are to reap first.
        {"exited_orphans_then_daemon_helper",
         SUITE_WITH_FAULT_TOOL,
         0,
         {verdict(accept_test, "ok"), verdict(reject_test, "ok"), two_leftovers_killed}},
        // Each tool leaves a helper deaf to SIGTERM with children and grandchildren of its own:
        // SIGKILL ends the helper, and its orphans are adopted and killed in turn.
        {"sigterm_deaf_helper_tree",
         SUITE_WITH_FAULT_TOOL,
         0,
         {verdict(accept_test, "ok"), verdict(reject_test, "ok"),
          "terrakiln_preflight: killed 10 processes that the bake tool left running\n"}},
        // A helper writes the diagnostic a second and a half after the tool's exit: late, but
        // within the time the suite gives a helper after the tool's exit.
        {"helper_writes_late",
         SUITE_WITH_FAULT_TOOL,
         0,
         {verdict(accept_test, "ok"), verdict(reject_test, "ok"),
          "test result: ok. 2 passed; 0 failed; "},
         {{"FAULT_TOOL_HELPER_DELAY_MS", "1500"},
          {"FAULT_TOOL_HELPER_LINE", "late helper done\n"}}},
        {"fifo_sidecar",
         SUITE_WITH_FAULT_TOOL,
         101,
         {verdict(accept_test, "FAILED"), verdict(reject_test, "ok"),
          "read sidecar: not a regular file but a FIFO\n"}},
    };
}

class BoundedRun : public ::testing::TestWithParam<BoundCase> {};

TEST_P(BoundedRun, SuiteEndsWithTheVerdictAndLeavesNoTrace) {
    const BoundCase& c = GetParam();
    const Scene scene;
    const auto started = Clock::now();
    RunningSuite suite(scene.launch(c.suite, c.fault, {}, c.parameters));
    const SuiteOutcome run = suite.finish(hang_guard);
    const std::chrono::duration<double> took = Clock::now() - started;
    std::cout << c.fault << ": suite ended after " << took.count() << " s\n";
    EXPECT_FALSE(run.killed_after_limit) << "the suite hung\n" << excerpt(run.output);
    EXPECT_TRUE(run.exited_with(c.exit_code)) << run.how_it_ended() << "\n--- report ---\n"
                                              << excerpt(run.output);
    for (const std::string& fragment : c.expected) {
        EXPECT_NE(run.output.find(fragment), std::string::npos)
            << "missing: " << fragment << "\n--- report ---\n"
            << excerpt(run.output);
    }
    // Every leftover here can be killed: none may be reported as left running.
    EXPECT_EQ(run.output.find("could not end"), std::string::npos) << excerpt(run.output);
    scene.expect_no_trace();
}

INSTANTIATE_TEST_SUITE_P(Table, BoundedRun, ::testing::ValuesIn(bound_cases()),
                         [](const auto& row) { return std::string(row.param.fault); });

struct CancelCase {
    const char* name;
    const char* fault;
    const char* started;  // the role whose pid files show that every tool is under way
    int signal;
    const char* signal_name;
    std::vector<std::string> args;
    std::size_t tools;  // how many tools run at once
    std::string summary;
    std::string closing;
};

std::ostream& operator<<(std::ostream& out, const CancelCase& c) {
    return out << c.name;
}

// Both tools killed by SIGTERM while a helper of each runs on: the helpers are then orphans, and
// ended before the suite ends by the signal.
CancelCase helpers_left_sigterm(const char* name, const char* fault) {
    return {name,
            fault,
            "holder",
            SIGTERM,
            "SIGTERM",
            {"--test-threads", "2"},
            2,
            "test result: FAILED. 0 passed; 2 failed; 0 ignored; 0 measured; 0 filtered out; ",
            "test run interrupted by SIGTERM\n" + std::string(two_leftovers_killed)};
}

std::vector<CancelCase> cancel_cases() {
    return {
        {"both_tests_running_sigterm",
         "never_exits",
         "tool",
         SIGTERM,
         "SIGTERM",
         {"--test-threads", "2"},
         2,
         "test result: FAILED. 0 passed; 2 failed; 0 ignored; 0 measured; 0 filtered out; ",
         "test run interrupted by SIGTERM\n"},
        {"one_at_a_time_sigint",
         "never_exits",
         "tool",
         SIGINT,
         "SIGINT",
         {"--test-threads", "1"},
         1,
         "test result: FAILED. 0 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out; ",
         "test run interrupted by SIGINT; 1 test not run\n"},
        {"one_test_sighup",
         "never_exits",
         "tool",
         SIGHUP,
         "SIGHUP",
         {"--exact", reject_test},
         1,
         "test result: FAILED. 0 passed; 1 failed; 0 ignored; 0 measured; 1 filtered out; ",
         "test run interrupted by SIGHUP\n"},
        // Both streams are at end of file: the suite waits for the tool's exit alone.
        {"streams_closed_sigint",
         "streams_closed_never_exits",
         "tool",
         SIGINT,
         "SIGINT",
         {"--test-threads", "1"},
         1,
         "test result: FAILED. 0 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out; ",
         "test run interrupted by SIGINT; 1 test not run\n"},
        helpers_left_sigterm("helpers_left_sigterm", "helper_then_never_exits"),
        // Each helper writes on into its output, making it anew once the cancelled test removed
        // its workspace: the workspaces go again once the helpers are ended, and the cancelled
        // suite says nothing more.
        helpers_left_sigterm("late_writers_left_sigterm", "late_writer_then_never_exits"),
    };
}

// A cancelled suite ends within moments, whatever its tools do: far longer than that, on a
// loaded machine too, is a suite that ignored the signal.
constexpr std::chrono::seconds cancel_guard{10};

class CancelledSuite : public ::testing::TestWithParam<CancelCase> {};

TEST_P(CancelledSuite, KillsTheToolsReportsAndEndsByTheSignal) {
    const CancelCase& c = GetParam();
    const Scene scene;
    RunningSuite suite(scene.launch(SUITE_WITH_FAULT_TOOL, c.fault, c.args));
    ASSERT_TRUE(scene.pids.wait_for(c.started, c.tools, hang_guard)) << "the tools never started";
    const auto signalled = Clock::now();
    suite.send(c.signal);
    const SuiteOutcome run = suite.finish(cancel_guard);
    const std::chrono::duration<double> took = Clock::now() - signalled;
    std::cout << c.name << ": signal to exit " << took.count() * 1000 << " ms\n";
    ASSERT_FALSE(run.killed_after_limit)
        << "the suite went on for " << cancel_guard.count() << " s after the signal\n"
        << excerpt(run.output);
    ASSERT_TRUE(WIFSIGNALED(run.wait_status)) << run.how_it_ended() << "\n" << run.output;
    EXPECT_EQ(WTERMSIG(run.wait_status), c.signal);
    const std::string interrupted = "failed:\ninterrupted by " + std::string(c.signal_name) + "\n";
    EXPECT_NE(run.output.find(interrupted), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(c.summary), std::string::npos) << run.output;
    EXPECT_TRUE(run.output.ends_with("s\n\n" + c.closing)) << run.output;
    scene.expect_no_trace();
}

INSTANTIATE_TEST_SUITE_P(Table, CancelledSuite, ::testing::ValuesIn(cancel_cases()),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace faults
