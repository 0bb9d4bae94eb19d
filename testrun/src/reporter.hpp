#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "console.hpp"
#include "options.hpp"
#include "scheduler.hpp"

namespace testrun::detail {

struct ReportStyle {
    Format format = Format::pretty;
    // With one test at a time the pretty report prints "test NAME ... " as the test starts.
    bool one_at_a_time = false;
    bool show_output = false;
    std::chrono::milliseconds slow_notice_after{std::chrono::seconds(60)};
};

// Writes the report of one run to the console as the scheduler tells what happens.
class Reporter final : public RunObserver {
  public:
    Reporter(Console& console, const ReportStyle& style) : console_(console), style_(style) {}

    void run_started(std::size_t test_count);
    void test_started(const TestEntry& entry) override;
    void test_finished(const TestEntry& entry, const Outcome& outcome) override;
    void test_slow(const TestEntry& entry) override;
    bool halted() const override { return static_cast<bool>(console_.error()); }
    // The output blocks, the failure list and the summary line.
    void run_finished(std::size_t filtered_out, std::chrono::duration<double> elapsed);

    bool any_failed() const { return !failures_.empty(); }

  private:
    using Shown = std::pair<std::string, std::string>;  // test name, captured output

    void write_outputs(std::string_view heading, std::vector<Shown>& shown);

    Console& console_;
    ReportStyle style_;
    const TestEntry* open_line_ = nullptr;  // pretty: "test NAME ... " waiting for its result
    bool terse_mid_line_ = false;           // terse: result characters on the current line
    std::size_t passed_ = 0;
    std::size_t ignored_ = 0;
    std::vector<Shown> failures_;
    std::vector<Shown> successes_;  // kept only with --show-output
};

// The --list output.
void write_list(Console& console, const std::vector<const TestEntry*>& tests);

// The --help text for `program`.
std::string help_text(std::string_view program);

}  // namespace testrun::detail
