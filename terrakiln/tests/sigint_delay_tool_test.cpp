// bench_sigint_delay, which times the bake tool's answer to a SIGINT: only lines written after
// the signal count, a program that writes none is timed to its end, and one that ends before
// the signal is due is said to have done so.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "terrakiln/tests/tool_run.hpp"
#include "testsupport/child_run.hpp"

namespace terrakiln::testing {
namespace {

testsupport::ChildOutcome time_signal(const std::vector<std::string>& args) {
    return testsupport::run_child_or_throw({.program = BENCH_SIGINT_DELAY,
                                            .args = args,
                                            .output = testsupport::ChildOutput::separate});
}

// The four tab-separated fields of its report.
std::vector<std::string> fields(const std::string& report) {
    std::vector<std::string> parts(1);
    for (const char c : report) {
        if (c == '\t') {
            parts.emplace_back();
        } else if (c != '\n') {
            parts.back() += c;
        }
    }
    return parts;
}

TEST(SigintDelayTool, TimesTheFirstLineAfterTheSignalNotBefore) {
    // A line at once, the answer a fifth of a second after the signal.
    const auto run = time_signal({"0.3", "/bin/sh", "-c",
                                  "trap 'sleep 0.2; echo answered >&2; exit 130' INT; "
                                  "echo early >&2; while :; do sleep 0.01; done"});
    ASSERT_EQ(run.exit_code(), 0) << run.errors;
    const std::vector<std::string> report = fields(run.output);
    ASSERT_EQ(report.size(), 4U) << run.output;
    EXPECT_GE(std::stod(report[0]), 0.2) << run.output;
    EXPECT_GE(std::stod(report[1]), std::stod(report[0])) << run.output;
    EXPECT_EQ(report[2], "exit 130");
    EXPECT_EQ(report[3], "answered");
}

TEST(SigintDelayTool, AProgramThatWritesNothingIsTimedToItsEnd) {
    const auto run = time_signal({"0.1", "/bin/sh", "-c", "exec sleep 30"});
    ASSERT_EQ(run.exit_code(), 0) << run.errors;
    const std::vector<std::string> report = fields(run.output);
    ASSERT_EQ(report.size(), 4U) << run.output;
    EXPECT_EQ(report[0], report[1]);
    EXPECT_EQ(report[2], "signal 2");
    EXPECT_EQ(report[3], "");
}

TEST(SigintDelayTool, AProgramEndedBeforeTheSignalOrABadCommandLineIsNoMeasure) {
    const auto early = time_signal({"5", "/bin/true"});
    EXPECT_EQ(early.exit_code(), 3);
    EXPECT_NE(early.errors.find("ended (exit 0) before the signal was due"), std::string::npos)
        << early.errors;
    EXPECT_EQ(early.output, "");
    for (const std::vector<std::string>& bad :
         {std::vector<std::string>{"soon", "/bin/true"}, {"-1", "/bin/true"}, {"1"}}) {
        EXPECT_EQ(time_signal(bad).exit_code(), 2) << bad.front();
    }
    EXPECT_EQ(time_signal({"1", "/nonexistent/program"}).exit_code(), 1);
}

}  // namespace
}  // namespace terrakiln::testing
