// A suite whose tests print and fail with hostile text; its machine-read reports are checked
// by xmllint and by a JSON reader from outside.
#include <csignal>

#include "testrun/main.hpp"
#include "testrun/tests/hostile.hpp"

int main() {
    std::signal(SIGPIPE, SIG_IGN);
    testrun::test_main_static(testrun::hostile::registry);
    return 0;
}
