// The suite run whole against a tool that floods, dies or leaves its pipes to a grandchild: the
// suite must finish, judge the tool by what it did, and leave nothing in its TMPDIR.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/faults/flood_text.hpp"
#include "tests/faults/private_tmp.hpp"
#include "tests/faults/suite_process.hpp"
#include "tests/suite_test_names.hpp"

namespace faults {
namespace {

using suite_test_names::accept_test;
using suite_test_names::reject_test;

std::string verdict(const char* test, const char* word) {
    return "test " + std::string(test) + " ... " + word + "\n";
}

constexpr const char* both_pass = "test result: ok. 2 passed; 0 failed; 0 ignored; 0 measured; ";

struct Case {
    const char* fault;
    std::vector<std::string> args;  // which of the suite's tests run
    int exit_code;
    std::vector<std::string> expected;  // fragments of the report
    // The failure message quoting the tool's streams, which run to megabytes: built only when
    // the case runs.
    std::string (*quoted_streams)() = nullptr;
    // The case's parameters, set for the fault tool beside FAULT_TOOL_CASE.
    std::vector<std::pair<std::string, std::string>> parameters = {};
};

std::ostream& operator<<(std::ostream& out, const Case& c) {
    return out << c.fault;
}

std::vector<Case> cases() {
    return {
        {"flood_then_good",
         {},
         0,
         {verdict(accept_test, "ok"), verdict(reject_test, "ok"), both_pass}},
        // A failing run quotes both streams whole: nothing lost, doubled or reordered.
        {"flood_then_exit1",
         {"--exact", accept_test},
         101,
         {verdict(accept_test, "FAILED")},
         [] {
             return "expected exit 0; status=ExitStatus(unix_wait_status(256)) stdout=" +
                    flood_text('o', flood_bytes) + " stderr=" + flood_text('e', flood_bytes) + "\n";
         }},
        // A grandchild holds both streams 300 ms past the tool's exit and writes into them then.
        {"helper_writes_late",
         {},
         0,
         {verdict(accept_test, "ok"), verdict(reject_test, "ok"), both_pass},
         nullptr,
         {{"FAULT_TOOL_HELPER_DELAY_MS", "300"}, {"FAULT_TOOL_HELPER_LINE", "grandchild done\n"}}},
        {"killed_mid_output",
         {},
         101,
         {verdict(accept_test, "FAILED"), verdict(reject_test, "ok"),
          "test result: FAILED. 1 passed; 1 failed; "},
         [] {
             return "expected exit 0; status=ExitStatus(unix_wait_status(9)) stdout=" +
                    flood_text('o', killed_output_bytes) + killed_output_tail + " stderr=\n";
         }},
        // Standard error written only after standard output has closed is captured whole, and
        // the refusal at its end still counts.
        {"stdout_closed_then_stderr",
         {},
         101,
         {verdict(accept_test, "FAILED"), verdict(reject_test, "ok"),
          "test result: FAILED. 1 passed; 1 failed; "},
         [] {
             return "expected exit 0; status=ExitStatus(unix_wait_status(256)) stdout=" +
                    std::string(before_close_line) +
                    " stderr=" + flood_text('e', after_close_bytes) + "\n";
         }},
    };
}

class ToolFault : public ::testing::TestWithParam<Case> {};

TEST_P(ToolFault, SuiteFinishesWithTheVerdictAndLeavesNothing) {
    const Case& c = GetParam();
    const PrivateTmp tmp;
    std::vector<std::pair<std::string, std::string>> env = c.parameters;
    env.emplace_back("FAULT_TOOL_CASE", c.fault);
    env.emplace_back("TMPDIR", tmp.path().native());
    const SuiteOutcome run = run_suite({.program = SUITE_WITH_FAULT_TOOL,
                                        .args = c.args,
                                        .env = std::move(env),
                                        .unset = {"TESTRUN_TEST_THREADS", "TESTRUN_NOCAPTURE"},
                                        .file_size_limit = std::nullopt});
    EXPECT_TRUE(run.exited_with(c.exit_code)) << run.how_it_ended() << "\n--- report ---\n"
                                              << excerpt(run.output);
    std::vector<std::string> expected = c.expected;
    if (c.quoted_streams != nullptr) {
        expected.push_back(c.quoted_streams());
    }
    for (const std::string& fragment : expected) {
        EXPECT_NE(run.output.find(fragment), std::string::npos)
            << "missing: " << excerpt(fragment) << "\n--- report ---\n"
            << excerpt(run.output);
    }
    EXPECT_EQ(tmp.leftovers(), "");
}

INSTANTIATE_TEST_SUITE_P(Table, ToolFault, ::testing::ValuesIn(cases()),
                         [](const auto& row) { return std::string(row.param.fault); });

}  // namespace
}  // namespace faults
