/*
 * Keeps the verdict counts of a run and decides when no further test may start, leaving the text
 * to the write_* hooks of the chosen format. run_started comes first, since it records the number
 * of selected tests from which run_finished derives those that never ran.
 */
#include "testrun/src/report.hpp"

#include "testrun/cancel.hpp"
#include "testrun/src/cancellation.hpp"
#include "testrun/src/json_report.hpp"
#include "testrun/src/junit_report.hpp"
#include "testrun/src/reporter.hpp"

namespace testrun::detail {

void Report::run_started(const RunStart& start) {
    test_count_ = start.tests.size();
    write_start(start);
}

void Report::test_finished(const TestEntry& entry, const Outcome& outcome) {
    switch (outcome.verdict) {
        case Verdict::passed:
            ++passed_;
            break;
        case Verdict::failed:
            ++failed_;
            break;
        case Verdict::ignored:
            ++ignored_;
            break;
    }
    // Written after counting, so early_stop already reflects this result if the hook asks.
    write_result(entry, outcome);
}

std::optional<EarlyStop> Report::early_stop() const {
    // The signal is checked before fail-fast, so a cancelled run with failures is still reported
    // as cancelled.
    if (const int signal = cancellation_signal(); signal != 0) {
        const std::string name = signal_name(signal);
        return EarlyStop{name, "the run was interrupted by " + name, signal};
    }
    if (style_.fail_fast && failed_ != 0) {
        return EarlyStop{"fail-fast", "the run stopped after the first failure (--fail-fast)"};
    }
    return std::nullopt;
}

bool Report::halted() const {
    // A console error halts the run too, but has no EarlyStop; the summary can then have tests not
    // run and no stop cause.
    return static_cast<bool>(console_.error()) || early_stop().has_value();
}

void Report::run_finished(std::size_t filtered_out, std::chrono::duration<double> elapsed) {
    // With 10 tests selected, 6 passed, 1 failed and 1 ignored, not_run is 2. The subtraction
    // relies on each test finishing at most once.
    RunSummary summary{.passed = passed_,
                       .failed = failed_,
                       .ignored = ignored_,
                       .filtered_out = filtered_out,
                       .not_run = test_count_ - (passed_ + failed_ + ignored_),
                       .stop = early_stop(),
                       .elapsed = elapsed};
    // A cancelled run is always said to be one; fail-fast only matters when it left tests out.
    if (summary.not_run == 0 && summary.stop && summary.stop->signal == 0) {
        summary.stop.reset();
    }
    write_end(summary);
}

std::unique_ptr<Report> make_report(Console& console, const ReportStyle& style) {
    switch (style.format) {
        case Format::json:
            return std::make_unique<JsonReport>(console, style);
        case Format::junit:
            return std::make_unique<JunitReport>(console, style);
        case Format::pretty:
        case Format::terse:
            break;
    }
    return std::make_unique<Reporter>(console, style);
}

}  // namespace testrun::detail
