#pragma once

#include <chrono>

#include "testrun/run.hpp"
#include "testrun/src/expected.hpp"
#include "testrun/test_entry.hpp"

namespace testrun::detail {

// A test kind's time thresholds for --ensure-time: over `warn` the result line says so, over
// `critical` the test fails.
struct TimeThreshold {
    std::chrono::milliseconds warn;
    std::chrono::milliseconds critical;
};

struct TimeLimits {
    TimeThreshold unit{std::chrono::milliseconds(50), std::chrono::milliseconds(100)};
    TimeThreshold integration{std::chrono::milliseconds(500), std::chrono::milliseconds(1000)};
    TimeThreshold documentation{std::chrono::milliseconds(100), std::chrono::milliseconds(200)};

    // Unspecified tests are held to the unit thresholds.
    const TimeThreshold& for_kind(TestKind kind) const;
};

enum class TimeVerdict : std::uint8_t { within, over_warn, over_critical };

TimeVerdict judge_time(const TimeThreshold& threshold, std::chrono::nanoseconds took);

// The defaults, with each setting that is present and not empty in its place. The error is
// the text that follows "error: ".
Expected<TimeLimits> time_limits_from(const RunEnvironment& environment);

// "0.012s": test times and thresholds as every report shows them.
std::string seconds_text(std::chrono::nanoseconds duration);

}  // namespace testrun::detail
