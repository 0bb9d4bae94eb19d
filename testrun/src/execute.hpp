#pragma once

#include <cstdint>
#include <string>

#include "capture.hpp"
#include "testrun/test_entry.hpp"

namespace testrun::detail {

enum class Verdict : std::uint8_t { passed, failed, ignored };

struct Outcome {
    Verdict verdict = Verdict::passed;
    std::string output;  // captured text, failure notice included; empty without capture
};

// The notice that tells which test failed and why.
std::string failure_notice(const TestEntry& entry, std::string_view message);

// Runs one test on the calling thread. With `uncaptured` null its output is captured into the
// outcome; otherwise it goes to `uncaptured`, failure notices to its error stream. Never throws
// for anything the test does.
Outcome execute_test(const TestEntry& entry, OutputTarget* uncaptured);

}  // namespace testrun::detail
