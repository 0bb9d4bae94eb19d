#pragma once

#include <string>

namespace testrun {

// The one way a test stops with a message. Thrown by fail() and caught by the runner, so every
// owner on the way out (workspaces, file descriptors, child processes) is released by unwinding.
// It deliberately does not derive from std::exception: a `catch (const std::exception&)` in
// library code must not be able to swallow a test's stop.
class TestFailure {
  public:
    explicit TestFailure(std::string message) : message_(std::move(message)) {}
    const std::string& message() const noexcept { return message_; }

  private:
    std::string message_;
};

// Stops the running test with `message`; the runner reports it as that test's failure.
[[noreturn]] void fail(std::string message);

}  // namespace testrun
