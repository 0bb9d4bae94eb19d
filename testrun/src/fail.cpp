/*
 * Throws a TestFailure built from the message it is given.
 */
#include "testrun/fail.hpp"

namespace testrun {

void fail(std::string message) {
    throw TestFailure(std::move(message));
}

}  // namespace testrun
