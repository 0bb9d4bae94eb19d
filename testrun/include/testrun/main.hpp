#pragma once

#include <span>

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

}  // namespace testrun
