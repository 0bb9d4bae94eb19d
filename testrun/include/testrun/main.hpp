#pragma once

#include <span>

#include "testrun/report_property.hpp"
#include "testrun/test_entry.hpp"

namespace testrun {

// Entry for constant registries. Reads the process's own command line (program name first),
// runs the selected tests and prints the report. Returns when no selected test failed; in every
// failing case (a failed test, a refused command line, a report that cannot be written) it ends
// the process with status 101.
void test_main_static(std::span<const TestEntry> registry);

// The same, with `before_exit` called once the report is written and before the process ends,
// whichever way it ends: passed, failed, or cancelled by a signal (then before the signal ends
// it). It runs on the calling thread after every test has returned, so it may clean up what the
// tests left in the process.
void test_main_static(std::span<const TestEntry> registry, void (*before_exit)());

// What a suite's entry may add to the run, both optional.
struct MainSettings {
    // For the machine-read reports (see report_property.hpp), computed by the suite at start-up;
    // they must stay alive until test_main_static returns. A property the runner refuses (an
    // empty, ill-formed, repeated or reserved name) stops the run before any test with an
    // "error: " line and status 101.
    std::span<const ReportProperty> report_properties{};
    // As in the overload above.
    void (*before_exit)() = nullptr;
};

void test_main_static(std::span<const TestEntry> registry, const MainSettings& settings);

}  // namespace testrun
