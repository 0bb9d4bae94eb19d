#include <csignal>

#include "terrakiln_preflight/frame/entry.hpp"

int main() {
    // A write to a closed pipe must fail with EPIPE, not end the suite.
    std::signal(SIGPIPE, SIG_IGN);
    terrakiln_preflight::main();
    return 0;
}
