/*
 * Turns the events of a test run into JSON assembled by hand. write_start() opens with the suite,
 * test_started() and write_result() report on single tests, and write_end() closes with the
 * totals. Each method builds its complete line first and passes it to the console in one write,
 * and keeps nothing for later events. Free text goes through json_string(), which also supplies
 * the quotes; numbers and fixed words are inserted directly.
 */
#include "testrun/src/json_report.hpp"

#include <array>
#include <cstdio>

#include "foundation/utf8_lossy.hpp"

namespace testrun::detail {
namespace {

// Fixed notation with six decimals, placed in the line as a bare number: a quarter of a second
// gives 0.250000.
std::string json_seconds(std::chrono::duration<double> duration) {
    std::array<char, 64> buffer{};
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg)
    std::snprintf(buffer.data(), buffer.size(), "%.6f", duration.count());
    return buffer.data();
}

// The fields that name a test and its place in the source.
std::string test_fields(const TestEntry& entry) {
    return "\"name\":" + json_string(entry.name) + ",\"file\":" + json_string(entry.source_file) +
           ",\"line\":" + std::to_string(entry.start_line) +
           ",\"column\":" + std::to_string(entry.start_col);
}

std::string_view outcome_word(Verdict verdict) {
    switch (verdict) {
        case Verdict::passed:
            return "ok";
        case Verdict::failed:
            return "failed";
        case Verdict::ignored:
            return "ignored";
    }
    // A value that no case covers is reported as a failure rather than as a success.
    return "failed";
}

}  // namespace

std::string json_string(std::string_view text) {
    // Decoding comes first so that the loop sees well-formed UTF-8. Every byte of a multi-byte
    // character is then 0x80 or above and cannot be mistaken for a quote, a backslash or a control
    // character.
    const std::string valid = foundation::decode_utf8_lossy(std::string(text));
    std::string quoted = "\"";
    quoted.reserve(valid.size() + 2);
    for (const char c : valid) {
        switch (c) {
            case '"':
                quoted += "\\\"";
                break;
            case '\\':
                quoted += "\\\\";
                break;
            case '\b':
                quoted += "\\b";
                break;
            case '\f':
                quoted += "\\f";
                break;
            case '\n':
                quoted += "\\n";
                break;
            case '\r':
                quoted += "\\r";
                break;
            case '\t':
                quoted += "\\t";
                break;
            default:
                // The cast matters where char is signed: bytes from 0x80 up would be negative
                // there and pass for control characters.
                if (static_cast<unsigned char>(c) < 0x20) {
                    std::array<char, 8> escape{};
                    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg)
                    std::snprintf(escape.data(), escape.size(), "\\u%04x",
                                  static_cast<unsigned>(static_cast<unsigned char>(c)));
                    quoted += escape.data();
                } else {
                    quoted += c;
                }
        }
    }
    return quoted + "\"";
}

void JsonReport::write_start(const RunStart& start) {
    std::string line =
        R"({"event":"suite_started","test_count":)" + std::to_string(start.tests.size());
    if (start.seed) {
        // A string: a 64-bit seed does not survive readers that hold numbers as doubles.
        line += R"(,"seed":")" + std::to_string(*start.seed) + "\"";
    }
    // Without properties the key is left out altogether, so readers must not rely on it.
    if (!style_.properties.empty()) {
        // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) about "literal" + string.
        line.append(R"(,"properties":{)");
        for (std::size_t at = 0; at < style_.properties.size(); ++at) {
            const ReportProperty& property = style_.properties[at];
            line.append(at == 0 ? "" : ",")
                .append(json_string(property.name))
                .append(":")
                .append(json_string(property.value));
        }
        line.append("}");
    }
    console_.write(line + "}\n");
}

void JsonReport::test_started(const TestEntry& entry) {
    console_.write(R"({"event":"test_started",)" + test_fields(entry) + "}\n");
}

void JsonReport::write_result(const TestEntry& entry, const Outcome& outcome) {
    // The fields up to the duration are present for every verdict; the ones appended below depend
    // on the verdict and the style, and their absence is how a reader learns that they do not
    // apply.
    std::string line = R"({"event":"test_finished",)" + test_fields(entry) + R"(,"outcome":")" +
                       std::string(outcome_word(outcome.verdict)) + R"(","duration_s":)" +
                       json_seconds(outcome.duration);
    if (outcome.verdict == Verdict::failed) {
        line += R"(,"message":)" + json_string(outcome.message);
    }
    // A failed test shows its output regardless of the style, a passed one only with show_output,
    // an ignored one not at all.
    if (outcome.verdict == Verdict::failed ||
        (outcome.verdict == Verdict::passed && style_.show_output)) {
        line += R"(,"output":)" + json_string(outcome.output);
    }
    // Set for a passed test whose time is not within the limits for its kind. It appears only as
    // true; there is no false form.
    if (style_.ensure_time && outcome.verdict == Verdict::passed &&
        judge_time(style_.ensure_time->for_kind(entry.kind), outcome.duration) !=
            TimeVerdict::within) {
        line += R"(,"over_warn_time":true)";
    }
    console_.write(line + "}\n");
}

void JsonReport::write_end(const RunSummary& summary) {
    std::string line =
        R"({"event":"suite_finished","outcome":")" + std::string(summary.ok() ? "ok" : "failed") +
        R"(","passed":)" + std::to_string(summary.passed) + R"(,"failed":)" +
        std::to_string(summary.failed) + R"(,"ignored":)" + std::to_string(summary.ignored) +
        R"(,"measured":)" + std::to_string(summary.measured) + R"(,"filtered_out":)" +
        std::to_string(summary.filtered_out) + R"(,"not_run":)" + std::to_string(summary.not_run);
    // Present only when something stopped the run early; not_run above is written either way, even
    // as 0.
    if (summary.stop) {
        line += R"(,"stopped_by":)" + json_string(summary.stop->cause);
    }
    console_.write(line + R"(,"duration_s":)" + json_seconds(summary.elapsed) + "}\n");
}

}  // namespace testrun::detail
