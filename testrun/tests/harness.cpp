/*
 * Runs the test runner in-process on a given registry and returns its status with both captured
 * texts. One file-level pointer shares the report sink for the duration of a run, so a test
 * function can wait in it for a line to appear.
 */
#include "testrun/tests/harness.hpp"

#include <regex>

namespace testrun::testing {
namespace {

TextSink* live = nullptr;

}  // namespace

std::error_code TextSink::write(std::string_view text) {
    {
        const std::lock_guard lock(mutex_);
        text_.append(text);
    }
    // Notified after the lock is released, so a woken waiter can take the mutex at once.
    grown_.notify_all();
    return {};
}

std::string TextSink::text() const {
    const std::lock_guard lock(mutex_);
    return text_;
}

bool TextSink::wait_for(std::string_view needle, std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return grown_.wait_for(lock, limit, [&] { return text_.find(needle) != std::string::npos; });
}

RunOutput run_registry(std::span<const TestEntry> registry, std::vector<std::string> args,
                       const RunOptions& options) {
    args.insert(args.begin(), "prog");
    TextSink out(options.terminal);
    TextSink err;
    live = &out;
    const int status = run(registry, args, {out, err}, options.environment, options.settings);
    live = nullptr;
    return {status, out.text(), err.text()};
}

// Precondition: a run_registry call is in progress, because live is null before and after it.
TextSink& live_report() {
    return *live;
}

std::string without_time(const std::string& report) {
    static const std::regex time(R"(finished in [0-9]+\.[0-9]{2}s)");
    return std::regex_replace(report, time, "finished in #s");
}

}  // namespace testrun::testing
