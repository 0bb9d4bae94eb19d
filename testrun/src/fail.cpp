/*
 * Signals a failure by throwing TestFailure, so fail() never returns normally.
 */
#include "testrun/fail.hpp"

namespace testrun {

void fail(std::string message, SourceSite site) {
    throw TestFailure(std::move(message), site);
}

}  // namespace testrun
