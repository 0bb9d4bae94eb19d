#pragma once

#include <atomic>
#include <string>

#include "testrun/test_entry.hpp"

// Test functions the runner's own tests put into small registries.
namespace testrun::samples {

TestResult passes();
TestResult prints_hello();            // print("hello\n"), then passes
TestResult prints_to_both_streams();  // "to out\n" with print, "to err\n" with eprint
TestResult fails_through_fail();      // prints "before failing\n", then fail("broke on purpose")
TestResult returns_failure();         // TestResult::failure("returned failure")
TestResult throws_runtime_error();    // std::runtime_error("boom")
TestResult throws_int();
// Stops through a TestFailure that carries no site (as a cancelled run's stop does).
TestResult throws_failure_without_site();
// Stops through a TestFailure whose site has line 0, a place that is not known.
TestResult throws_failure_at_unknown_site();

// Calls a helper that fails with fail("stopped in a helper").
TestResult fails_in_helper();

// "testrun/tests/samples.cpp:LINE:COLUMN" of fails_through_fail's fail() call, from the source.
std::string fails_through_fail_site();
// The same for the helper's fail() call behind fails_in_helper.
std::string fails_in_helper_site();
// Waits until the running report holds a slow notice, then lingers so that a repeated notice
// would show.
TestResult waits_for_slow_notice();
// Waits until the running report holds "test second_prints ... ok\n".
TestResult waits_for_second_result();
// Sleeps 50 ms, then passes: over any threshold the time tests set below that.
TestResult sleeps_briefly();
// Takes part in a gate of two: returns once two gate tests have started.
TestResult gate();

// Times any sample has been called; reset by the tests that read it.
extern std::atomic<int> calls;
// The most gate tests that were running at once.
extern std::atomic<int> gate_peak;
void reset_gate();

}  // namespace testrun::samples
