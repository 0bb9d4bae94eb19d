#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "testrun/src/console.hpp"
#include "testrun/src/options.hpp"
#include "testrun/src/report.hpp"
#include "testrun/src/scheduler.hpp"

namespace testrun::detail {

// The report for people, pretty or terse, written line by line as the scheduler tells what
// happens.
class Reporter final : public Report {
  public:
    Reporter(Console& console, const ReportStyle& style) : Report(console, style) {}

    void test_started(const TestEntry& entry) override;
    void test_slow(const TestEntry& entry) override;

  private:
    using Shown = std::pair<std::string, std::string>;  // test name, captured output

    void write_start(const RunStart& start) override;
    void write_result(const TestEntry& entry, const Outcome& outcome) override;
    // The output blocks, the failure list, the tests not run and the summary line.
    void write_end(const RunSummary& summary) override;
    void write_outputs(std::string_view heading, std::vector<Shown>& shown);
    std::string time_text(const TestEntry& entry, const Outcome& outcome) const;

    const TestEntry* open_line_ = nullptr;  // pretty: "test NAME ... " waiting for its result
    bool terse_mid_line_ = false;           // terse: result characters on the current line
    std::vector<Shown> failures_;
    std::vector<Shown> successes_;  // kept only with --show-output
};

// "1 test", "2 tests".
std::string count_of(std::size_t count, std::string_view singular);

// The --list output.
void write_list(Console& console, const std::vector<const TestEntry*>& tests);

// The --help text for `program`.
std::string help_text(std::string_view program);

}  // namespace testrun::detail
