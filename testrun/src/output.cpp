#include "testrun/output.hpp"

#include <unistd.h>

#include "testrun/sink.hpp"
#include "testrun/src/capture.hpp"

namespace testrun {
namespace detail {
namespace {

thread_local OutputTarget* current_target = nullptr;

}  // namespace

OutputScope::OutputScope(OutputTarget& target) : previous_(current_target) {
    current_target = &target;
}

OutputScope::~OutputScope() {
    current_target = previous_;
}

}  // namespace detail

// Outside a test (or on a thread a test started itself) there is nothing to capture into.
void print(std::string_view text) {
    if (detail::current_target != nullptr) {
        detail::current_target->out(text);
    } else {
        static_cast<void>(write_all(STDOUT_FILENO, text));
    }
}

void eprint(std::string_view text) {
    if (detail::current_target != nullptr) {
        detail::current_target->err(text);
    } else {
        static_cast<void>(write_all(STDERR_FILENO, text));
    }
}

}  // namespace testrun
