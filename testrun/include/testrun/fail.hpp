#pragma once

#include <optional>
#include <string>
#include <utility>

#include "testrun/source_site.hpp"

namespace testrun {

// The one way a test stops with a message. Thrown by fail() and caught by the runner, so every
// owner on the way out (workspaces, file descriptors, child processes) is released by unwinding.
// It deliberately does not derive from std::exception: a `catch (const std::exception&)` in
// library code must not be able to swallow a test's stop.
class TestFailure {
  public:
    // A stop that is no failed check (a cancelled run): the notice names the test's entry.
    explicit TestFailure(std::string message) : message_(std::move(message)) {}
    // A failed check written at `site`: the notice names that place.
    TestFailure(std::string message, SourceSite site) : message_(std::move(message)), site_(site) {}

    const std::string& message() const noexcept { return message_; }
    const std::optional<SourceSite>& site() const noexcept { return site_; }

  private:
    std::string message_;
    std::optional<SourceSite> site_;
};

// Stops the running test with `message`; the runner reports it as that test's failure, located
// at the call of fail() (`site` is left to its default: the caller's file, line and column).
[[noreturn]] void fail(std::string message, SourceSite site = SourceSite::here());

}  // namespace testrun
