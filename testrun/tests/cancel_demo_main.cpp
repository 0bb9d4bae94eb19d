// A small suite whose tests wait for the run to be cancelled, or ignore it; run as a child by
// the cancellation tests, which send it the signals.
#include <poll.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "testrun/cancel.hpp"
#include "testrun/fail.hpp"
#include "testrun/main.hpp"
#include "testrun/output.hpp"

namespace cancel_demo {

// Long enough that a run which ends sooner was ended by its signal.
constexpr int patience_ms = 30'000;

// True once the cancellation descriptor turned readable; false after the patience ran out.
bool wait_for_cancellation() {
    pollfd polled{.fd = testrun::cancellation_fd(), .events = POLLIN, .revents = 0};
    int ready = 0;
    while ((ready = ::poll(&polled, 1, patience_ms)) < 0 && errno == EINTR) {
    }
    return ready == 1;
}

testrun::TestResult ignores_cancellation() {
    if (wait_for_cancellation()) {
        testrun::print("saw the cancellation\n");
    }
    // Goes on as if nothing happened: only a second signal ends the run before this does.
    std::this_thread::sleep_for(std::chrono::milliseconds(patience_ms));
    return testrun::TestResult::success();
}

testrun::TestResult passes() {
    return testrun::TestResult::success();
}

testrun::TestResult awaits_cancellation() {
    if (!wait_for_cancellation()) {
        testrun::fail("not cancelled");
    }
    testrun::stop_if_cancelled();
    testrun::fail("the descriptor turned readable, but the run is not cancelled");
}

// awaits_cancellation's span points at its name above: a stop by cancellation is no failed
// check, so its notice is located there.
constexpr std::array registry{
    testrun::TestEntry{.name = "awaits_cancellation",
                       .source_file = "testrun/tests/cancel_demo_main.cpp",
                       .start_line = 45,
                       .start_col = 21,
                       .end_line = 45,
                       .end_col = 40,
                       .testfn = awaits_cancellation},
    testrun::TestEntry{.name = "ignores_cancellation",
                       .source_file = "testrun/tests/cancel_demo_main.cpp",
                       .testfn = ignores_cancellation},
    testrun::TestEntry{
        .name = "passes", .source_file = "testrun/tests/cancel_demo_main.cpp", .testfn = passes},
};
static_assert(testrun::sorted_by_name(registry));

// Leaves "before exit" in the file CANCEL_DEMO_EXIT_MARK names, when set: proof that the hook
// ran, kept out of the report whose last line the tests check.
void mark_exit() {
    if (const char* mark = std::getenv("CANCEL_DEMO_EXIT_MARK")) {  // NOLINT(concurrency-mt-unsafe)
        std::ofstream(mark) << "before exit\n";
    }
}

}  // namespace cancel_demo

int main() {
    std::signal(SIGPIPE, SIG_IGN);
    testrun::test_main_static(cancel_demo::registry, cancel_demo::mark_exit);
    return 0;
}
