#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "testrun/run.hpp"
#include "testrun/test_entry.hpp"

namespace testrun::testing {

// Keeps what the runner writes; tests of the runner can wait for a text to appear in it.
class TextSink final : public Sink {
  public:
    explicit TextSink(bool terminal = false) : terminal_(terminal) {}
    std::error_code write(std::string_view text) override;
    bool is_terminal() const override { return terminal_; }
    std::string text() const;
    // True once `needle` has been written; false when `limit` passes first.
    bool wait_for(std::string_view needle, std::chrono::seconds limit);

  private:
    bool terminal_;
    mutable std::mutex mutex_;
    std::condition_variable grown_;
    std::string text_;
};

// A sink whose every write fails with `error`, like a closed pipe.
class BrokenSink final : public Sink {
  public:
    explicit BrokenSink(std::error_code error) : error_(error) {}
    std::error_code write(std::string_view /*text*/) override { return error_; }

  private:
    std::error_code error_;
};

struct RunOutput {
    int status;
    std::string out;
    std::string err;
};

struct RunOptions {
    RunEnvironment environment{};
    RunSettings settings{};
    bool terminal = false;
};

// Runs `registry` with the arguments after the program name "prog". While it runs, the
// report sink is reachable through live_report() so that test functions can wait for lines.
RunOutput run_registry(std::span<const TestEntry> registry, std::vector<std::string> args,
                       const RunOptions& options = {});

// The report sink of the run in progress.
TextSink& live_report();

// The report with the run time, the one part that changes between runs, replaced by "#".
std::string without_time(const std::string& report);

// Builds a registry entry with everything but the name and the function left at defaults.
constexpr TestEntry entry(std::string_view name, TestFn function) {
    return TestEntry{.name = name,
                     .source_file = "testrun/tests/harness.hpp",
                     .kind = TestKind::unit,
                     .testfn = function};
}

constexpr TestEntry ignored_entry(std::string_view name, TestFn function,
                                  std::optional<std::string_view> note = std::nullopt) {
    TestEntry result = entry(name, function);
    result.ignored = true;
    result.ignore_note = note;
    return result;
}

}  // namespace testrun::testing
