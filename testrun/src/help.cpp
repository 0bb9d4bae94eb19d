/*
 * Builds the help text: a usage line, the options and a closing part on environment and exit
 * status. The options come from options_help(), which generates them; the closing part is written
 * by hand, so a change to those settings or their defaults has to be repeated here.
 */
#include <string>
#include <string_view>

#include "testrun/src/options.hpp"
#include "testrun/src/reporter.hpp"

namespace testrun::detail {

std::string help_text(std::string_view program) {
    std::string text = "Usage: ";
    text.append(program).append(" [OPTIONS] [FILTERS...]\n");
    // Line breaks inside the raw strings are output too: the one right after the opening
    // parenthesis makes the blank line below the usage.
    text += R"(
Runs the tests whose names contain one of the FILTERS, or all tests when none is given.

)";
    text += options_help();
    text += R"(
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
