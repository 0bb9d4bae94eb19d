#pragma once

#include <span>

#include "testrun/test_entry.hpp"

namespace testrun {

// Entry for constant registries. Reads the process's own command line (program name first),
// runs the selected tests and prints the report. Returns when no selected test failed; in every
// failing case (a failed test, a refused command line, a report that cannot be written) it ends
// the process with status 101.
void test_main_static(std::span<const TestEntry> registry);

}  // namespace testrun
