/*
 * Supplies tiny test functions with known endings: passing, returning a failure, throwing, or
 * waiting on another test. Every sample raises `calls` before anything else, so the count also
 * covers those that throw. Two runs of `gate` meet through shared counters that keep their values
 * afterwards, so `reset_gate` has to run before the next pair starts.
 */
#include "testrun/tests/samples.hpp"

#include <chrono>
#include <stdexcept>
#include <thread>

#include "testrun/fail.hpp"
#include "testrun/output.hpp"
#include "testrun/tests/check_site.hpp"
#include "testrun/tests/harness.hpp"

namespace testrun::samples {

std::atomic<int> calls{0};
std::atomic<int> gate_peak{0};

namespace {

// Only grows until `reset_gate`, so a waiting gate test still sees its partner after that one has
// left.
std::atomic<int> gate_started{0};
std::atomic<int> gate_running{0};

[[noreturn]] void stop_in_helper() {
    fail("stopped in a helper");
}

// Bounds every wait in the samples so that a broken runner fails a test instead of hanging.
constexpr std::chrono::seconds wait_limit{20};

}  // namespace

TestResult passes() {
    ++calls;
    return TestResult::success();
}

TestResult prints_hello() {
    ++calls;
    print("hello\n");
    return TestResult::success();
}

TestResult prints_to_both_streams() {
    ++calls;
    print("to out\n");
    eprint("to err\n");
    return TestResult::success();
}

TestResult fails_through_fail() {
    ++calls;
    print("before failing\n");
    fail("broke on purpose");
}

TestResult returns_failure() {
    ++calls;
    return TestResult::failure("returned failure");
}

TestResult throws_runtime_error() {
    ++calls;
    throw std::runtime_error("boom");
}

TestResult throws_int() {
    ++calls;
    throw 42;  // NOLINT(hicpp-exception-baseclass): a throw that is no std::exception on purpose
}

TestResult throws_failure_without_site() {
    ++calls;
    throw TestFailure("stopped without a site");
}

TestResult throws_failure_at_unknown_site() {
    ++calls;
    throw TestFailure("stopped at an unknown site", SourceSite{"nowhere.cpp", 0, 0});
}

TestResult fails_in_helper() {
    ++calls;
    stop_in_helper();
}

// The snippet repeats the call in `stop_in_helper` character for character, so the two have to
// change together.
std::string fails_in_helper_site() {
    return testing::check_site(PROJECT_SOURCE_DIR, "testrun/tests/samples.cpp",
                               "fail(\"stopped in a helper\")");
}

std::string fails_through_fail_site() {
    return testing::check_site(PROJECT_SOURCE_DIR, "testrun/tests/samples.cpp",
                               "fail(\"broke on purpose\")");
}

TestResult waits_for_slow_notice() {
    ++calls;
    if (!testing::live_report().wait_for("has been running", wait_limit)) {
        fail("no slow notice came");
    }
    // A notice printed more than once would show up in this time; its absence proves little.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return TestResult::success();
}

TestResult waits_for_second_result() {
    ++calls;
    // The line has to come while this test still runs; a runner that holds it back until then
    // meets the 20-second limit.
    if (!testing::live_report().wait_for("test second_prints ... ok\n", wait_limit)) {
        fail("the other test's result line never came");
    }
    return TestResult::success();
}

TestResult sleeps_briefly() {
    ++calls;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return TestResult::success();
}

// Call it only while no gate test is active, or a later decrement takes `gate_running` below zero.
void reset_gate() {
    gate_started = 0;
    gate_running = 0;
    gate_peak = 0;
}

TestResult gate() {
    ++calls;
    const int running = ++gate_running;
    int peak = gate_peak.load();
    // A failed exchange loads the current peak into `peak`. With running 2 and peak read as 1,
    // another thread storing 2 first makes the exchange fail, and 2 > 2 then ends the loop.
    while (running > peak && !gate_peak.compare_exchange_weak(peak, running)) {
    }
    ++gate_started;
    const auto give_up = std::chrono::steady_clock::now() + wait_limit;
    while (gate_started.load() < 2) {
        if (std::chrono::steady_clock::now() > give_up) {
            // `fail` does not return, so this way out needs its own decrement.
            --gate_running;
            fail("the other gate test never started");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Staying a moment gives a runner that starts too many tests the chance to show it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    --gate_running;
    return TestResult::success();
}

}  // namespace testrun::samples
