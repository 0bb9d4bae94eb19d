#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "testrun/source_site.hpp"
#include "testrun/src/capture.hpp"
#include "testrun/src/time_limits.hpp"
#include "testrun/test_entry.hpp"

namespace testrun::detail {

enum class Verdict : std::uint8_t { passed, failed, ignored };

struct Outcome {
    Verdict verdict = Verdict::passed;
    std::string output;  // captured text, failure notice included; empty without capture
    // Why a failed test failed (its failure message, or the runner's judgement); the machine
    // reports carry it apart from the output.
    std::string message{};
    std::string_view failure_kind{};       // "failure", "time" or "runner"; empty unless failed
    std::chrono::nanoseconds duration{0};  // the test function's run; 0 when it did not run
};

// What a failed test's notice and the run's time checks need beyond the entry.
struct ExecuteSettings {
    OutputTarget* uncaptured = nullptr;  // null: capture the test's output into the outcome
    // The program name that starts the re-run command in failure notices.
    std::string_view program{};
    // With --ensure-time: a test that passes but runs over its critical time fails.
    std::optional<TimeLimits> ensure_time{};
};

// The notice that tells which test failed and why, with "note: NOTE" after the message when
// there is a note. For an entry with a source line it also gives the failure's location and, as
// its last line, the command that runs just this test. The location is `site`, the check that
// failed, when there is one, and the entry's own place otherwise.
std::string failure_notice(const TestEntry& entry, std::string_view message,
                           std::string_view program = {}, std::string_view note = {},
                           const std::optional<SourceSite>& site = std::nullopt);

// `word` as one shell word: unchanged when it is plainly safe, else in single quotes.
std::string shell_word(std::string_view word);

// Runs one test on the calling thread. With `settings.uncaptured` null its output is captured
// into the outcome; otherwise it goes there, failure notices to its error stream. Never throws
// for anything the test does.
Outcome execute_test(const TestEntry& entry, const ExecuteSettings& settings);

}  // namespace testrun::detail
