#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "testrun/src/capture.hpp"
#include "testrun/src/execute.hpp"
#include "testrun/test_entry.hpp"

namespace testrun::detail {

// What the scheduler tells as the run goes; all calls come from the scheduling thread.
class RunObserver {
  public:
    RunObserver() = default;
    RunObserver(const RunObserver&) = delete;
    RunObserver& operator=(const RunObserver&) = delete;
    RunObserver(RunObserver&&) = delete;
    RunObserver& operator=(RunObserver&&) = delete;

    virtual void test_started(const TestEntry& entry) = 0;
    // Also called, without test_started, for a test reported as ignored.
    virtual void test_finished(const TestEntry& entry, const Outcome& outcome) = 0;
    virtual void test_slow(const TestEntry& entry) = 0;
    // True once no new test may start (the report can no longer be written, or the run stops
    // early, as after a failure with --fail-fast); the running ones are waited for.
    virtual bool halted() const = 0;

  protected:
    ~RunObserver() = default;
};

struct ScheduledTest {
    const TestEntry* entry;
    bool run;  // false: reported as ignored
};

struct ScheduleSettings {
    std::size_t threads = 1;
    std::chrono::milliseconds slow_notice_after{std::chrono::seconds(60)};
    OutputTarget* uncaptured = nullptr;  // null: capture each test's output
    std::string_view program{};          // for the re-run line of failure notices
    std::optional<TimeLimits> ensure_time{};
};

// Runs the tests on worker threads, started in the given order, never more than
// `settings.threads` at once, and returns when all have ended. Once the run is cancelled no
// further test starts.
void run_scheduled(std::span<const ScheduledTest> tests, const ScheduleSettings& settings,
                   RunObserver& observer);

}  // namespace testrun::detail
