#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "testrun/report_property.hpp"
#include "testrun/src/console.hpp"
#include "testrun/src/options.hpp"
#include "testrun/src/scheduler.hpp"
#include "testrun/src/time_limits.hpp"

namespace testrun::detail {

// How the report looks; what the command line asked for.
struct ReportStyle {
    Format format = Format::pretty;
    // With one test at a time the pretty report prints "test NAME ... " as the test starts.
    bool one_at_a_time = false;
    bool show_output = false;
    std::chrono::milliseconds slow_notice_after{std::chrono::seconds(60)};
    bool report_time = false;                 // result lines carry the test's time
    std::optional<TimeLimits> ensure_time{};  // result lines mark times over the warn time
    bool fail_fast = false;                   // no test starts after the first failure
    std::string_view program{};               // names the suite in the JUnit report
    // The suite's properties, in the machine-read reports only.
    std::span<const ReportProperty> properties{};
};

struct RunStart {
    std::span<const ScheduledTest> tests;  // in the order they are started
    std::optional<std::uint64_t> seed;     // with --shuffle
};

// Why the run stopped starting tests before every selected test had run.
struct EarlyStop {
    std::string cause;   // one word for machine reports, like "fail-fast" or "SIGTERM"
    std::string reason;  // for people, completing "N tests not run: "
    int signal = 0;      // the signal that cancelled the run, 0 for any other cause
};

struct RunSummary {
    std::size_t passed = 0;
    std::size_t failed = 0;
    std::size_t ignored = 0;
    std::size_t measured = 0;
    std::size_t filtered_out = 0;
    std::size_t not_run = 0;  // selected, but never started: counted neither passed nor failed
    std::optional<EarlyStop> stop;
    std::chrono::duration<double> elapsed{};
    bool ok() const { return failed == 0; }
};

// What every report format shares: the counts, and the rule that stops new tests from
// starting. Each format writes its own text through the write_* hooks.
class Report : public RunObserver {
  public:
    Report(Console& console, const ReportStyle& style) : console_(console), style_(style) {}
    Report(const Report&) = delete;
    Report& operator=(const Report&) = delete;
    Report(Report&&) = delete;
    Report& operator=(Report&&) = delete;
    virtual ~Report() = default;

    void run_started(const RunStart& start);
    void test_finished(const TestEntry& entry, const Outcome& outcome) final;
    bool halted() const override;
    void run_finished(std::size_t filtered_out, std::chrono::duration<double> elapsed);

    bool any_failed() const { return failed_ != 0; }

  protected:
    virtual void write_start(const RunStart& start) = 0;
    virtual void write_result(const TestEntry& entry, const Outcome& outcome) = 0;
    virtual void write_end(const RunSummary& summary) = 0;

    // Set once the run must not start any further test.
    std::optional<EarlyStop> early_stop() const;

    Console& console_;
    ReportStyle style_;

  private:
    std::size_t test_count_ = 0;
    std::size_t passed_ = 0;
    std::size_t failed_ = 0;
    std::size_t ignored_ = 0;
};

// The report in the format `style` asks for.
std::unique_ptr<Report> make_report(Console& console, const ReportStyle& style);

}  // namespace testrun::detail
