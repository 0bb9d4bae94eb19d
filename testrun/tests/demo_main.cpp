// A small suite built on the runner, run as a child process by the process-level tests.
#include <csignal>

#include <array>

#include "testrun/fail.hpp"
#include "testrun/main.hpp"
#include "testrun/output.hpp"

namespace demo {

testrun::TestResult fails() {
    testrun::fail("demo failure");
}

testrun::TestResult passes() {
    testrun::print("demo output\n");
    return testrun::TestResult::success();
}

// The spans point at the function names above, as a suite's registry does.
constexpr std::array registry{
    testrun::TestEntry{.name = "demo_fails",
                       .source_file = "testrun/tests/demo_main.cpp",
                       .start_line = 12,
                       .start_col = 21,
                       .end_line = 12,
                       .end_col = 26,
                       .kind = testrun::TestKind::unit,
                       .testfn = fails},
    testrun::TestEntry{.name = "demo_passes",
                       .source_file = "testrun/tests/demo_main.cpp",
                       .start_line = 16,
                       .start_col = 21,
                       .end_line = 16,
                       .end_col = 27,
                       .kind = testrun::TestKind::unit,
                       .testfn = passes},
};
static_assert(testrun::sorted_by_name(registry));

}  // namespace demo

int main() {
    // As in a suite: a write to a closed pipe must fail with EPIPE, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    testrun::test_main_static(demo::registry);
    return 0;
}
