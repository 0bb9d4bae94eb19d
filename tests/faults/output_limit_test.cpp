// The suite run whole against a tool that writes without end, built with an output limit of
// 1 MiB: it must end soon, hold a bounded amount of memory, write a bounded report, and leave no
// tool running and no workspace behind.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/faults/flood_text.hpp"
#include "tests/faults/private_tmp.hpp"
#include "tests/faults/suite_process.hpp"
#include "tests/faults/tool_pids.hpp"
#include "tests/suite_test_names.hpp"

namespace faults {
namespace {

using Clock = std::chrono::steady_clock;

using suite_test_names::accept_test;
using suite_test_names::reject_test;

// The limit SUITE_WITH_FAULT_TOOL_1M_OUTPUT_LIMIT was built with.
constexpr long limit_kib = 1024;

struct SuiteRun {
    SuiteOutcome outcome;
    std::string leftovers;      // what the suite left in its TMPDIR
    std::string running_tools;  // tool processes still running after it ended
};

SuiteRun run_with(const char* fault) {
    const PrivateTmp tmp;
    const PrivateTmp pid_dir;
    const ToolPids pids(pid_dir.path());
    const auto started = Clock::now();
    RunningSuite suite({.program = SUITE_WITH_FAULT_TOOL_1M_OUTPUT_LIMIT,
                        .args = {},
                        .env = {{"FAULT_TOOL_CASE", fault},
                                {"FAULT_TOOL_PID_DIR", pid_dir.path().native()},
                                {"TMPDIR", tmp.path().native()}},
                        .unset = {"TESTRUN_TEST_THREADS", "TESTRUN_NOCAPTURE"},
                        .file_size_limit = std::nullopt});
    SuiteRun run{.outcome = suite.finish(hang_guard),
                 .leftovers = tmp.leftovers(),
                 .running_tools = pids.running("tool")};
    const std::chrono::duration<double> took = Clock::now() - started;
    std::cout << fault << ": suite ended after " << took.count() << " s, peak RSS "
              << run.outcome.peak_rss_kib << " KiB, report " << run.outcome.output.size()
              << " bytes\n";
    // Whatever the outcome, no tool outlives the test.
    pids.kill_all("tool");
    return run;
}

TEST(OutputLimit, ARunawayToolIsKilledAndTheSuiteStaysBounded) {
    // The same suite against a sound tool: the memory the suite needs anyway.
    const SuiteRun good = run_with("good");
    ASSERT_TRUE(good.outcome.exited_with(0)) << good.outcome.how_it_ended() << "\n"
                                             << excerpt(good.outcome.output);

    const SuiteRun runaway = run_with("writes_without_end");
    const SuiteOutcome& run = runaway.outcome;
    ASSERT_FALSE(run.killed_after_limit) << "the suite hung\n" << excerpt(run.output);
    EXPECT_TRUE(run.exited_with(101)) << run.how_it_ended() << "\n" << excerpt(run.output);
    const std::vector<std::string> expected{
        "test " + std::string(accept_test) + " ... FAILED\n",
        "test " + std::string(reject_test) + " ... FAILED\n",
        // The start of the stream, quoted as it came, then the count of what is left out.
        "terrakiln (" + std::string(FAULT_TOOL) +
            ") wrote more than the output limit of 1048576 bytes to stdout and was killed; "
            "stdout=" +
            flood_text('o', std::size_t{16} * 1024) + "[... ",
        " bytes left out ...]",
        " stderr=\n",
        "test result: FAILED. 0 passed; 2 failed; ",
    };
    for (const std::string& fragment : expected) {
        EXPECT_NE(run.output.find(fragment), std::string::npos)
            << "missing: " << excerpt(fragment) << "\n--- report ---\n"
            << excerpt(run.output);
    }
    // Each failure quotes at most 32 KiB of the stream; the rest of the report is a few lines.
    EXPECT_LT(run.output.size(), std::size_t{256} * 1024) << excerpt(run.output);
    // Two tests at once, each holding a little more than the limit in a string that may have
    // doubled: far below the 128 MiB the tool writes before it pauses.
    EXPECT_LT(run.peak_rss_kib, good.outcome.peak_rss_kib + 32 * limit_kib)
        << "the suite's memory grew with the tool's output";
    EXPECT_EQ(runaway.running_tools, "");
    EXPECT_EQ(runaway.leftovers, "");
}

// The limit holds each stream on its own, and a stream of exactly the limit passes whole. The
// launcher fills each stream to exactly the limit or one byte past it before it becomes a sound
// tool, which writes nothing to either stream in the acceptance test.
TEST(OutputLimit, EachStreamMayCarryExactlyTheLimitAndNotAByteMore) {
    constexpr std::size_t limit = limit_kib * 1024;
    const struct {
        std::string_view name;
        std::size_t out;
        std::size_t err;
        int exit_code;
        std::string_view overflowed;
    } cases[] = {
        {"both streams at the limit", limit, limit, 0, ""},
        {"stdout a byte past it", limit + 1, 0, 101, "stdout"},
        {"stderr a byte past it", 0, limit + 1, 101, "stderr"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PrivateTmp tmp;
        const SuiteOutcome run =
            run_suite({.program = SUITE_WITH_FAULT_TOOL_1M_OUTPUT_LIMIT_FLOODING_LAUNCHER,
                       .args = {"--exact", accept_test},
                       .env = {{"FAULT_TOOL_CASE", "good"},
                               {"FLOOD_STDOUT_BYTES", std::to_string(c.out)},
                               {"FLOOD_STDERR_BYTES", std::to_string(c.err)},
                               {"TMPDIR", tmp.path().native()}},
                       .unset = {"TESTRUN_TEST_THREADS", "TESTRUN_NOCAPTURE"},
                       .file_size_limit = std::nullopt});
        EXPECT_TRUE(run.exited_with(c.exit_code)) << run.how_it_ended() << "\n"
                                                  << excerpt(run.output);
        const std::string message = "wrote more than the output limit of 1048576 bytes to ";
        if (c.overflowed.empty()) {
            EXPECT_EQ(run.output.find(message), std::string::npos) << excerpt(run.output);
        } else {
            EXPECT_NE(run.output.find(message + std::string(c.overflowed) + " and was killed"),
                      std::string::npos)
                << excerpt(run.output);
        }
        EXPECT_EQ(tmp.leftovers(), "");
    }
}

}  // namespace
}  // namespace faults
