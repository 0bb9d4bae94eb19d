/*
 * Writes the report for people, in pretty lines or terse characters, and the test list. Results go
 * out as they arrive, while the captured output to be shown is held back until write_end, so that
 * it doesn't break up the result lines. Two members track whether the cursor stands in the middle
 * of a line: open_line_ for a pretty line awaiting its result, terse_mid_line_ for a row of terse
 * characters. Whatever writes a full line in between has to close that line and reset them.
 */
#include "testrun/src/reporter.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

#include "testrun/src/cancellation.hpp"

namespace testrun::detail {
namespace {

// The format must take exactly one double. Text beyond 63 characters is cut off, and the buffer
// stays terminated.
std::string seconds_format(double seconds, const char* format) {
    std::array<char, 64> buffer{};
    std::snprintf(buffer.data(), buffer.size(), format,
                  seconds);  // NOLINT(cppcoreguidelines-pro-type-vararg)
    return buffer.data();
}

struct Word {
    std::string_view pretty;
    std::string_view terse;
    Color color;
};

Word word_for(Verdict verdict) {
    switch (verdict) {
        case Verdict::passed:
            return {"ok", ".", Color::green};
        case Verdict::failed:
            return {"FAILED", "F", Color::red};
        case Verdict::ignored:
            return {"ignored", "i", Color::yellow};
    }
    return {"?", "?", Color::none};
}

}  // namespace

// Only appends an "s", so the word must have a regular plural; 0 takes the plural as well.
std::string count_of(std::size_t count, std::string_view singular) {
    std::string text = std::to_string(count) + " ";
    text.append(singular);
    if (count != 1) {
        text.append("s");
    }
    return text;
}

void Reporter::write_start(const RunStart& start) {
    std::string text = "\nrunning " + count_of(start.tests.size(), "test") + "\n";
    if (start.seed) {
        text += "shuffle seed: " + std::to_string(*start.seed) + "\n";
    }
    console_.write(text);
}

void Reporter::test_started(const TestEntry& entry) {
    if (style_.format == Format::pretty && style_.one_at_a_time) {
        console_.write("test " + std::string(entry.name) + " ... ");
        // Kept as an address and compared in write_result, so the result must come with the same
        // entry object, not a copy.
        open_line_ = &entry;
    }
}

std::string Reporter::time_text(const TestEntry& entry, const Outcome& outcome) const {
    // An ignored test never ran, so it has no time to show.
    if (!style_.report_time || outcome.verdict == Verdict::ignored) {
        return {};
    }
    std::string text = " <" + seconds_text(outcome.duration) + ">";
    if (style_.ensure_time) {
        const TimeThreshold& threshold = style_.ensure_time->for_kind(entry.kind);
        // A failure of kind "time" gets the critical note. The warn note goes only to passed
        // tests, so one that failed for another reason shows its bare time.
        if (outcome.failure_kind == "time") {
            text += " (over the critical time of " + seconds_text(threshold.critical) + ")";
        } else if (outcome.verdict == Verdict::passed &&
                   judge_time(threshold, outcome.duration) != TimeVerdict::within) {
            text += " (over the warn time of " + seconds_text(threshold.warn) + ")";
        }
    }
    return text;
}

void Reporter::write_result(const TestEntry& entry, const Outcome& outcome) {
    const Word word = word_for(outcome.verdict);
    if (style_.format == Format::terse) {
        console_.write({Piece{word.terse, word.color}});
        terse_mid_line_ = true;
    } else {
        std::string suffix = time_text(entry, outcome) + "\n";
        if (outcome.verdict == Verdict::ignored && entry.ignore_note) {
            // Replacing the whole suffix loses nothing, as time_text is empty for ignored tests.
            suffix = ", " + std::string(*entry.ignore_note) + "\n";
        }
        // If the line is still open, only the verdict is missing. Otherwise the name is written
        // here: with several tests at a time, or after a slow notice closed the line.
        const std::string head =
            open_line_ == &entry ? std::string() : "test " + std::string(entry.name) + " ... ";
        console_.write({Piece{head}, Piece{word.pretty, word.color}, Piece{suffix}});
        open_line_ = nullptr;
    }
    if (outcome.verdict == Verdict::passed && style_.show_output) {
        // Kept even when the output is empty, because write_outputs also lists the names.
        successes_.emplace_back(entry.name, outcome.output);
    } else if (outcome.verdict == Verdict::failed) {
        failures_.emplace_back(entry.name, outcome.output);
    }
}

void Reporter::test_slow(const TestEntry& entry) {
    // The notice takes a line of its own; a pending "test NAME ... " is closed first and the
    // result later comes as a whole line, so each test still has one complete result line.
    std::string text;
    if (open_line_ != nullptr || terse_mid_line_) {
        text = "\n";
        open_line_ = nullptr;
        terse_mid_line_ = false;
    }
    // Converted to fractional seconds, which "%g" prints without trailing zeros: 60000 ms reads
    // "60" and 1500 ms reads "1.5".
    const double seconds = std::chrono::duration<double>(style_.slow_notice_after).count();
    text += "test " + std::string(entry.name) + " has been running for over " +
            seconds_format(seconds, "%g") + " seconds\n";
    console_.write(text);
}

void Reporter::write_outputs(std::string_view heading, std::vector<Shown>& shown) {
    // Tests can finish in any order; sorting by name makes the listing independent of it. The
    // caller's vector itself is reordered.
    std::sort(shown.begin(), shown.end());
    // Appended, not "literal" + std::string: GCC 12 warns falsely (-Wrestrict) about the latter.
    std::string title = "\n";
    title.append(heading).append(":\n");
    console_.write(title);
    // Without any output the blocks are skipped, blank line included, and the list of names
    // follows the first title directly.
    const bool any_output = std::any_of(shown.begin(), shown.end(),
                                        [](const Shown& test) { return !test.second.empty(); });
    if (any_output) {
        console_.write("\n");
        for (const auto& [name, output] : shown) {
            if (!output.empty()) {
                std::string block = "---- ";
                block.append(name).append(" stdout ----\n").append(output).append("\n");
                console_.write(block);
            }
        }
    }
    // The title is written a second time, now heading the plain list of names, which includes the
    // tests without output.
    std::string names = title;
    for (const auto& test : shown) {
        names += "    " + test.first + "\n";
    }
    console_.write(names);
}

void Reporter::write_end(const RunSummary& summary) {
    // Ends the row of terse characters, so that what follows starts on a fresh line.
    if (terse_mid_line_) {
        console_.write("\n");
        terse_mid_line_ = false;
    }
    if (!successes_.empty()) {
        write_outputs("successes", successes_);
    }
    if (!failures_.empty()) {
        write_outputs("failures", failures_);
    }
    const bool interrupted = summary.stop && summary.stop->signal != 0;
    // An interrupted run is left out here because its closing line is given the number of tests
    // not run. The fallback text serves a run halted without a stop cause, as by a console error.
    if (summary.not_run != 0 && !interrupted) {
        console_.write("\n" + count_of(summary.not_run, "test") + " not run: " +
                       (summary.stop ? summary.stop->reason : "the run stopped early") + "\n");
    }
    const bool ok = summary.ok();
    const std::string counts =
        ". " + std::to_string(summary.passed) + " passed; " + std::to_string(summary.failed) +
        " failed; " + std::to_string(summary.ignored) + " ignored; " +
        std::to_string(summary.measured) + " measured; " + std::to_string(summary.filtered_out) +
        " filtered out; finished in " + seconds_format(summary.elapsed.count(), "%.2f") + "s\n\n";
    console_.write({Piece{"\ntest result: "},
                    Piece{ok ? "ok" : "FAILED", ok ? Color::green : Color::red}, Piece{counts}});
    // A cancelled run ends with the signal that cancelled it, after the results so far.
    if (interrupted) {
        console_.write(interrupted_line(summary.stop->signal, summary.not_run));
    }
}

// Builds the whole list before writing it once. The blank line only separates entries from the
// totals, so an empty list prints just "0 tests, 0 benchmarks"; the benchmark count is fixed at 0.
void write_list(Console& console, const std::vector<const TestEntry*>& tests) {
    std::string text;
    for (const TestEntry* entry : tests) {
        text.append(entry->name).append(": test\n");
    }
    if (!tests.empty()) {
        text.append("\n");
    }
    text += count_of(tests.size(), "test") + ", " + count_of(0, "benchmark") + "\n";
    console.write(text);
}

}  // namespace testrun::detail
