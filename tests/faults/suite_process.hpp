#pragma once

#include <chrono>
#include <string>

#include "testsupport/child_run.hpp"

namespace faults {

// Far beyond any suite run here that works as meant; only a hang reaches it.
inline constexpr std::chrono::seconds hang_guard{60};

// One start of a suite executable, and how it ended.
using SuiteLaunch = testsupport::ChildLaunch;
using SuiteOutcome = testsupport::ChildOutcome;

// A suite started in the background (see RunningChild). Throws std::runtime_error when it
// cannot be started.
class RunningSuite : public testsupport::RunningChild {
  public:
    explicit RunningSuite(const SuiteLaunch& launch);
};

// Starts the suite as RunningSuite does, reads until end of file and reaps it.
SuiteOutcome run_suite(const SuiteLaunch& launch);

// A short view of a long report for failure messages: its start and its end.
std::string excerpt(const std::string& report);

}  // namespace faults
