#include "execute.hpp"

#include <exception>
#include <optional>

#include "testrun/fail.hpp"

namespace testrun::detail {
namespace {

// The failure message of one call of the test function, or nothing when it succeeded.
std::optional<std::string> call_test(TestFn function) {
    try {
        TestResult result = function();
        if (result.ok()) {
            return std::nullopt;
        }
        return result.message();
    } catch (const TestFailure& failure) {
        return failure.message();
    } catch (const std::exception& error) {
        return std::string("unexpected exception: ") + error.what();
    } catch (...) {
        return std::string("unexpected exception of an unknown type");
    }
}

struct Judgement {
    bool passed;
    std::optional<std::string> note;  // why the result differs from what the function did
};

Judgement judge(const ExpectedFailure& expected, const std::optional<std::string>& failure) {
    switch (expected.kind) {
        case ExpectedFailure::Kind::none:
            return {!failure, std::nullopt};
        case ExpectedFailure::Kind::any:
            if (!failure) {
                return {false, "test did not fail as expected"};
            }
            return {true, std::nullopt};
        case ExpectedFailure::Kind::with_text:
            if (!failure) {
                return {false, "test did not fail as expected (expected a failure containing \"" +
                                   std::string(expected.text) + "\")"};
            }
            if (failure->find(expected.text) == std::string::npos) {
                return {false, "the failure message does not contain the expected text \"" +
                                   std::string(expected.text) + "\""};
            }
            return {true, std::nullopt};
    }
    return {false, "unknown expected-failure kind"};
}

}  // namespace

std::string failure_notice(const TestEntry& entry, std::string_view message) {
    std::string notice = "test '";
    notice.append(entry.name).append("' failed:\n").append(message).append("\n");
    return notice;
}

Outcome execute_test(const TestEntry& entry, OutputTarget* uncaptured) {
    CaptureBuffer capture;
    OutputTarget& target = uncaptured != nullptr ? *uncaptured : capture;

    if (entry.testfn == nullptr && !entry.no_run && !entry.compile_fail) {
        // A broken entry, whatever failure it expects.
        target.err(failure_notice(entry, "the registry entry has no test function"));
        return Outcome{Verdict::failed, capture.take()};
    }
    std::optional<std::string> failure;
    if (entry.no_run || entry.compile_fail) {
        // Such entries are checked when the suite is built; there is nothing to call.
    } else {
        const OutputScope scope(target);
        failure = call_test(entry.testfn);
    }

    const Judgement judgement = judge(entry.should_fail, failure);
    if (failure) {
        target.err(failure_notice(entry, *failure));
        if (judgement.note) {
            target.err("note: " + *judgement.note + "\n");
        }
    } else if (judgement.note) {
        target.err(failure_notice(entry, *judgement.note));
    }
    return Outcome{judgement.passed ? Verdict::passed : Verdict::failed, capture.take()};
}

}  // namespace testrun::detail
