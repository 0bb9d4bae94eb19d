/*
 * Turns a launch that fails to start into an exception, so a constructed RunningSuite holds a
 * started child, and shortens long reports for failure messages.
 */
#include "tests/faults/suite_process.hpp"

#include <stdexcept>
#include <utility>
#include <variant>

namespace faults {

namespace {

testsupport::RunningChild started(const SuiteLaunch& launch) {
    auto child = testsupport::RunningChild::start(launch);
    if (auto* error = std::get_if<std::string>(&child)) {
        throw std::runtime_error(*error);
    }
    return std::move(std::get<testsupport::RunningChild>(child));
}

}  // namespace

RunningSuite::RunningSuite(const SuiteLaunch& launch) : RunningChild(started(launch)) {}

SuiteOutcome run_suite(const SuiteLaunch& launch) {
    return RunningSuite(launch).finish();
}

std::string excerpt(const std::string& report) {
    constexpr std::size_t shown = 3000;
    // Up to 6000 bytes come back unchanged, so the two ends cannot overlap; 7000 bytes give the
    // first 3000, a note of 1000 left out, and the last 3000.
    if (report.size() <= 2 * shown) {
        return report;
    }
    return report.substr(0, shown) + "\n[... " + std::to_string(report.size() - 2 * shown) +
           " bytes ...]\n" + report.substr(report.size() - shown);
}

}  // namespace faults
