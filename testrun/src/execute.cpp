/*
 * Runs a single registry entry and turns what happened into an Outcome. execute_test calls the
 * test function through call_test, which folds a returned failure or an exception into an optional
 * Failure; judge then weighs that against the failure the entry expects. Only a test that passes
 * this step goes on to the time check. Notices are built by failure_notice and written to the same
 * target as the test's own output, so with capture on they follow that output in the outcome.
 */
#include "testrun/src/execute.hpp"

#include <algorithm>
#include <exception>
#include <optional>

#include "testrun/fail.hpp"

namespace testrun::detail {
namespace {

using Clock = std::chrono::steady_clock;

// How one call of the test function failed.
struct Failure {
    std::string message;
    std::optional<SourceSite> site;  // the failed check's place; none for anything but fail()
};

// The failure of one call of the test function, or nothing when it succeeded.
std::optional<Failure> call_test(TestFn function) {
    // TestFailure is caught ahead of the broader handlers, so the failed check's site is kept
    // whatever base class it has.
    try {
        TestResult result = function();
        if (result.ok()) {
            return std::nullopt;
        }
        return Failure{result.message(), std::nullopt};
    } catch (const TestFailure& failure) {
        return Failure{failure.message(), failure.site()};
    } catch (const std::exception& error) {
        return Failure{std::string("unexpected exception: ") + error.what(), std::nullopt};
    } catch (...) {
        return Failure{"unexpected exception of an unknown type", std::nullopt};
    }
}

struct Judgement {
    bool passed;
    std::optional<std::string> note;  // why the result differs from what the function did
};

// An empty `failure` means the function succeeded. A note is set only when an expectation was not
// met; an ordinary failure explains itself.
Judgement judge(const ExpectedFailure& expected, const std::optional<Failure>& failure) {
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
            // A plain substring search, byte for byte and case-sensitive: "out of" accepts "index
            // 7 out of range" but not "Out of range".
            if (failure->message.find(expected.text) == std::string::npos) {
                return {false, "the failure message does not contain the expected text \"" +
                                   std::string(expected.text) + "\""};
            }
            return {true, std::nullopt};
    }
    // Reached only when `kind` holds a value outside the enumerators; such an entry fails rather
    // than passes.
    return {false, "unknown expected-failure kind"};
}

bool plain_shell_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("_-./:=+,@%").find(c) != std::string_view::npos;
}

}  // namespace

// An empty word goes through the quoting too and becomes '', since otherwise the argument would
// vanish from the command.
std::string shell_word(std::string_view word) {
    if (!word.empty() && std::all_of(word.begin(), word.end(), plain_shell_character)) {
        return std::string(word);
    }
    std::string quoted = "'";
    for (const char c : word) {
        if (c == '\'') {
            // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one
            // added and a new one opened: it's becomes 'it'\''s'.
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

std::string failure_notice(const TestEntry& entry, std::string_view message,
                           std::string_view program, std::string_view note,
                           const std::optional<SourceSite>& site) {
    std::string notice = "test '";
    notice.append(entry.name).append("' failed:\n").append(message).append("\n");
    if (!note.empty()) {
        notice.append("note: ").append(note).append("\n");
    }
    // Lines are 1-based: a line of 0 marks an entry whose place in the source is not known.
    if (entry.start_line != 0) {
        // Appended piece by piece: GCC 12 takes "literal" + std::string for an overlapping copy
        // (a false -Wrestrict), and CI builds with warnings as errors.
        // A failed check is located where it is written; anything else at the test's entry.
        notice.append("at ");
        // A site whose line is 0 counts as no site, so the entry's own place is used.
        if (site && site->line != 0) {
            notice.append(site->file)
                .append(":")
                .append(std::to_string(site->line))
                .append(":")
                .append(std::to_string(site->column));
        } else {
            notice.append(entry.source_file)
                .append(":")
                .append(std::to_string(entry.start_line))
                .append(":")
                .append(std::to_string(entry.start_col));
        }
        notice.append("\n");
        notice.append("re-run just this test with: ")
            .append(shell_word(program.empty() ? "test" : program))
            .append(" --exact ")
            .append(shell_word(entry.name))
            .append("\n");
    }
    return notice;
}

Outcome execute_test(const TestEntry& entry, const ExecuteSettings& settings) {
    CaptureBuffer capture;
    // With `uncaptured` set, `capture` stays empty, and so does the outcome's output.
    OutputTarget& target = settings.uncaptured != nullptr ? *settings.uncaptured : capture;

    if (entry.testfn == nullptr && !entry.no_run && !entry.compile_fail) {
        // A broken entry, whatever failure it expects.
        const std::string message = "the registry entry has no test function";
        target.err(failure_notice(entry, message, settings.program));
        return Outcome{Verdict::failed, capture.take(), message, "runner"};
    }
    std::optional<Failure> failure;
    const Clock::time_point started = Clock::now();
    if (entry.no_run || entry.compile_fail) {
        // Such entries are checked when the suite is built; there is nothing to call.
    } else {
        // The scope covers just the call, so the thread's previous target is back before the clock
        // is read and any notice is written.
        const OutputScope scope(target);
        failure = call_test(entry.testfn);
    }
    const std::chrono::nanoseconds took = Clock::now() - started;

    const Judgement judgement = judge(entry.should_fail, failure);
    std::string message;
    // This also runs for a failure that was expected: the notice still joins the output, but the
    // passing outcome at the end drops `message`.
    if (failure) {
        target.err(failure_notice(entry, failure->message, settings.program,
                                  judgement.note.value_or(""), failure->site));
        message =
            judgement.note ? failure->message + "\nnote: " + *judgement.note : failure->message;
    } else if (judgement.note) {
        // The function succeeded although a failure was expected, so the note serves as the whole
        // message and there is no site to give.
        target.err(failure_notice(entry, *judgement.note, settings.program));
        message = *judgement.note;
    }
    if (!judgement.passed) {
        // take() moves the text out of the buffer, so it has to come after the last notice written
        // to `target`.
        return Outcome{Verdict::failed, capture.take(), std::move(message), "failure", took};
    }
    // A test that failed as expected is timed as well. Going over the warn time alone does not
    // fail the test here.
    if (settings.ensure_time) {
        const TimeThreshold& threshold = settings.ensure_time->for_kind(entry.kind);
        if (judge_time(threshold, took) == TimeVerdict::over_critical) {
            message = "ran for " + seconds_text(took) + ", over its critical time of " +
                      seconds_text(threshold.critical) + " (warn time " +
                      seconds_text(threshold.warn) + ")";
            target.err(failure_notice(entry, message, settings.program));
            return Outcome{Verdict::failed, capture.take(), std::move(message), "time", took};
        }
    }
    return Outcome{Verdict::passed, capture.take(), {}, {}, took};
}

}  // namespace testrun::detail
