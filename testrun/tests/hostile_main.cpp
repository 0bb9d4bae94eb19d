// A suite whose tests print and fail with hostile text; its machine-read reports are checked
// by xmllint and by a JSON reader from outside. Its report properties are as hostile, so that
// those checks cover them too.
#include <csignal>

#include <array>
#include <string>

#include "testrun/main.hpp"
#include "testrun/tests/hostile.hpp"

int main() {
    std::signal(SIGPIPE, SIG_IGN);
    const std::array properties{
        testrun::ReportProperty{
            .name = "tool", .value = "/a&b/\"q\"/<t>/]]>/\x01\x1b\t\r\n/\xC3\xA9\xFF/terrakiln"},
        testrun::ReportProperty{.name = "<&\"'>", .value = ""}};
    testrun::test_main_static(testrun::hostile::registry,
                              testrun::MainSettings{.report_properties = properties});
    return 0;
}
