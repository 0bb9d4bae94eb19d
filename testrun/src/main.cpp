/*
 * Runs a registry of tests as a whole program: it reads the process's command line and
 * environment, calls run() and turns the status into the exit code. The two shorter overloads only
 * fill in MainSettings and delegate to the third. That one returns to its caller only after a
 * status of 0; otherwise it exits.
 */
#include "testrun/main.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "testrun/run.hpp"
#include "testrun/src/cancellation.hpp"
#include "testrun/src/command_line.hpp"

namespace testrun {

void test_main_static(std::span<const TestEntry> registry) {
    test_main_static(registry, MainSettings{});
}

void test_main_static(std::span<const TestEntry> registry, void (*before_exit)()) {
    test_main_static(registry, MainSettings{.before_exit = before_exit});
}

void test_main_static(std::span<const TestEntry> registry, const MainSettings& settings) {
    FdSink out(STDOUT_FILENO);
    FdSink err(STDERR_FILENO);
    auto args = detail::own_command_line();
    if (!args) {
        // A failed write is ignored, since the exit status reports the error anyway.
        static_cast<void>(err.write("error: cannot read the command line: " + args.error() + "\n"));
        std::exit(101);  // NOLINT(concurrency-mt-unsafe)
    }
    // Before run() starts any thread, so that every thread shares the one watch.
    static_cast<void>(detail::watch_for_cancellation());
    const int status = run(registry, args.value(), {out, err}, environment_from_process(),
                           RunSettings{.report_properties = settings.report_properties});
    // Called before the two steps below because std::exit does not come back, so the hook runs for
    // failed runs too.
    if (settings.before_exit != nullptr) {
        settings.before_exit();
    }
    detail::end_if_cancelled();
    if (status != 0) {
        std::exit(status);  // NOLINT(concurrency-mt-unsafe)
    }
}

}  // namespace testrun
