/*
 * Builds the help text from a usage line with the program's name and a fixed raw string. The
 * option names, defaults and limits in it are plain text with no link to the option table or to
 * the code that checks the settings, so a change there has to be repeated here by hand.
 */
#include <string>
#include <string_view>

#include "testrun/src/reporter.hpp"

namespace testrun::detail {

std::string help_text(std::string_view program) {
    std::string text = "Usage: ";
    // The name goes in as given, without shell quoting; an empty one just leaves two spaces after
    // "Usage:". In C++20 append takes the string_view directly, where joining with + would need a
    // std::string first.
    text.append(program).append(" [OPTIONS] [FILTERS...]\n");
    // The raw string starts with the line break after its opening parenthesis, which makes the
    // blank line under the usage line. Spaces, quotes and backslashes come out as typed, so the
    // columns are aligned by the spaces here. A closing parenthesis directly followed by a double
    // quote would end the string early; one followed by a line break, as after "default: pretty",
    // does not.
    text += R"(
Runs the tests whose names contain one of the FILTERS, or all tests when none is given.

Options:
        --exact         filters and skips match whole names
        --skip FILTER   leave out tests whose names match FILTER; repeatable
        --ignored       run only the ignored tests
        --include-ignored
                        run the ignored tests too (not together with --ignored)
        --test          run tests (the default)
        --bench         run benchmarks (there are none); with --test, both
        --list          list the selected tests, run nothing
    -h, --help          print this help and exit
        --logfile PATH  also write the report to PATH (deprecated)
        --no-capture    do not capture the tests' output; also --nocapture
        --show-output   also show the captured output of passed tests
        --test-threads N
                        run at most N tests at once, at least 1 (default: the
                        number of processors)
    -q, --quiet         same as --format terse
        --color auto|always|never
                        colour the result words; auto: when standard output is
                        a terminal and capture is on
        --format pretty|terse
                        report format (default: pretty)
        --experimental  switch on the experimental options below; without it they
                        are refused

Experimental options (each needs --experimental):
        --format json|junit
                        json: one JSON object per event and line; junit: one
                        JUnit XML document when the run ends
        --fail-fast     start no further test after the first failure; the
                        report says how many were not run
        --shuffle       start the tests in an order shuffled with a seed from
                        the clock; the report gives the seed
        --shuffle-seed SEED
                        shuffle with SEED (0 to 2^64-1); implies --shuffle
        --report-time   show each test's time on its result line
        --ensure-time   like --report-time, and mark a test over its warn time;
                        a test over its critical time fails
        --force-run-in-process
                        accepted for compatibility: tests always run in this
                        process, each on a worker thread
        --exclude-expected-failures
                        leave out tests that expect to fail (counted as
                        filtered out)

Environment:
    TESTRUN_TEST_THREADS=N
                        run at most N tests at once when --test-threads is not
                        given; N must be at least 1
    TESTRUN_NOCAPTURE=1 any value other than empty or 0 acts as --no-capture
    TESTRUN_TIME_UNIT=WARN_MS,CRITICAL_MS
    TESTRUN_TIME_INTEGRATION=WARN_MS,CRITICAL_MS
    TESTRUN_TIME_DOC=WARN_MS,CRITICAL_MS
                        --ensure-time thresholds in milliseconds for unit
                        (and unspecified), integration and documentation
                        tests; defaults 50,100 / 500,1000 / 100,200

Exit status: 0 when no selected test failed, 101 otherwise.
)";
    return text;
}

}  // namespace testrun::detail
