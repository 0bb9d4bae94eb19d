#include <string>
#include <string_view>

#include "reporter.hpp"

namespace testrun::detail {

std::string help_text(std::string_view program) {
    std::string text = "Usage: ";
    text.append(program).append(" [OPTIONS] [FILTERS...]\n");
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
    -Z unstable-options switch on the experimental options: --format json|junit,
                        --fail-fast, --shuffle, --shuffle-seed SEED,
                        --report-time, --ensure-time, --force-run-in-process,
                        --exclude-should-panic (none is supported yet)

Environment:
    TESTRUN_TEST_THREADS=N
                        run at most N tests at once when --test-threads is not
                        given; N must be at least 1
    TESTRUN_NOCAPTURE=1 any value other than empty or 0 acts as --no-capture

Exit status: 0 when no selected test failed, 101 otherwise.
)";
    return text;
}

}  // namespace testrun::detail
