#include "terrakiln_preflight/frame/entry.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <string_view>

#include "terrakiln_preflight/frame/leftovers.hpp"
#include "terrakiln_preflight/frame/registry.hpp"
#include "testrun/main.hpp"

namespace terrakiln_preflight {

namespace {

void write_error(std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

// After the report, whatever way the run ends: no process a tool started outlives the suite.
void end_leftovers() {
    const std::size_t killed = end_leftover_processes();
    if (killed > 0) {
        write_error("terrakiln_preflight: killed " + std::to_string(killed) +
                    (killed == 1 ? " process" : " processes") +
                    " that the bake tool left running\n");
    }
}

}  // namespace

void main() {
    // Before any tool starts. Where the kernel refuses, leftovers are simply not adopted.
    static_cast<void>(adopt_orphans());
    testrun::test_main_static(registry, end_leftovers);
}

}  // namespace terrakiln_preflight
