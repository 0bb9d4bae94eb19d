/*
 * Turns the time settings from the environment into a warning and a critical threshold per test
 * kind, and judges durations against them. Parsing starts from the defaults and replaces them one
 * kind at a time, stopping at the first malformed value.
 */
#include "testrun/src/time_limits.hpp"

#include <array>
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>

namespace testrun::detail {
namespace {

Expected<std::chrono::milliseconds> parse_millis(std::string_view text) {
    std::uint64_t count = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
    // The whole text must be digits: a sign, a space or trailing characters are refused. The upper
    // bound keeps the cast to the signed count from going negative. The error carries no text
    // because parse_threshold words its own.
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() ||
        count > static_cast<std::uint64_t>(std::chrono::milliseconds::max().count())) {
        return Error{};
    }
    return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(count));
}

// "WARN_MS,CRITICAL_MS" with warn <= critical.
Expected<TimeThreshold> parse_threshold(std::string_view text, std::string_view variable) {
    const Error refused{std::string(variable) +
                        " must be WARN_MS,CRITICAL_MS in whole milliseconds with WARN_MS <= "
                        "CRITICAL_MS (was '" +
                        std::string(text) + "')"};
    // Splits at the first comma, so "50,100,200" leaves "100,200" as the second number and is
    // refused, as are "50," and "100,50". Equal values pass.
    const std::size_t comma = text.find(',');
    if (comma == std::string_view::npos) {
        return refused;
    }
    auto warn = parse_millis(text.substr(0, comma));
    auto critical = parse_millis(text.substr(comma + 1));
    if (!warn || !critical || warn.value() > critical.value()) {
        return refused;
    }
    return TimeThreshold{warn.value(), critical.value()};
}

}  // namespace

const TimeThreshold& TimeLimits::for_kind(TestKind kind) const {
    switch (kind) {
        case TestKind::integration:
            return integration;
        case TestKind::documentation:
            return documentation;
        case TestKind::unit:
        case TestKind::unspecified:
            break;
    }
    // Also the answer for a value outside the enumerators.
    return unit;
}

// Critical is tested first, since a time above it is above warn too. Both limits are inclusive:
// with 50 and 100 ms, exactly 50 ms is within and exactly 100 ms is over_warn.
TimeVerdict judge_time(const TimeThreshold& threshold, std::chrono::nanoseconds took) {
    if (took > threshold.critical) {
        return TimeVerdict::over_critical;
    }
    if (took > threshold.warn) {
        return TimeVerdict::over_warn;
    }
    return TimeVerdict::within;
}

Expected<TimeLimits> time_limits_from(const RunEnvironment& environment) {
    TimeLimits limits;
    const std::array settings{
        std::pair{&environment.time_unit, &limits.unit},
        std::pair{&environment.time_integration, &limits.integration},
        std::pair{&environment.time_doc, &limits.documentation},
    };
    // Must keep the order of settings, because the shared index picks the name shown in an error.
    const std::array names{time_unit_variable, time_integration_variable, time_doc_variable};
    for (std::size_t at = 0; at < settings.size(); ++at) {
        const auto& [value, threshold] = settings.at(at);
        if (!value->has_value() || (*value)->empty()) {
            continue;
        }
        auto parsed = parse_threshold(**value, names.at(at));
        if (!parsed) {
            return Error{parsed.error()};
        }
        *threshold = parsed.value();
    }
    return limits;
}

// Rounds to whole milliseconds, so 12.6 ms becomes "0.013s".
std::string seconds_text(std::chrono::nanoseconds duration) {
    std::array<char, 64> buffer{};
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg)
    std::snprintf(buffer.data(), buffer.size(), "%.3fs",
                  std::chrono::duration<double>(duration).count());
    return buffer.data();
}

}  // namespace testrun::detail
