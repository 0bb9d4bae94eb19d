/*
 * Collects the results of a run in memory and prints them as XML at the end. write_start() fixes
 * the list of tests, the seed and the timestamp, write_result() files each outcome under the
 * address of its entry, and write_end() walks the list and looks the outcomes up. The document
 * therefore follows the start order, however the tests finish, and a test without an outcome shows
 * as not run. Only pointers to the entries are kept, so the entries must stay in place until
 * write_end() is done.
 */
#include "testrun/src/junit_report.hpp"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <ctime>

#include "foundation/utf8_lossy.hpp"

namespace testrun::detail {
namespace {

// Fixed notation with three decimals, so 1.5 seconds gives 1.500 and anything under half a
// millisecond gives 0.000.
std::string xml_seconds(std::chrono::duration<double> duration) {
    std::array<char, 64> buffer{};
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg)
    std::snprintf(buffer.data(), buffer.size(), "%.3f", duration.count());
    return buffer.data();
}

// The schema wants a time without zone; it is UTC.
std::string utc_timestamp() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    std::array<char, 32> buffer{};
    // gmtime_r fills a local struct instead of shared static storage. Should either call fail, the
    // epoch stands in, so that the attribute still has the form of a time.
    if (::gmtime_r(&now, &parts) == nullptr ||
        std::strftime(buffer.data(), buffer.size(), "%Y-%m-%dT%H:%M:%S", &parts) == 0) {
        return "1970-01-01T00:00:00";
    }
    return buffer.data();
}

std::string host_name() {
    std::array<char, 256> buffer{};
    // One byte is held back from the call: the array starts out zeroed, so its last byte stays a
    // terminator even if a long name is cut off without one.
    if (::gethostname(buffer.data(), buffer.size() - 1) != 0 || buffer[0] == '\0') {
        return "localhost";
    }
    return buffer.data();
}

// The program's file name: the suite's name in the report.
std::string suite_name(std::string_view program) {
    // "/opt/bin/math_test" gives "math_test", and a program without a slash is taken whole.
    const std::size_t slash = program.rfind('/');
    std::string_view name = slash == std::string_view::npos ? program : program.substr(slash + 1);
    // The search also finds nothing in an empty name, as left by a path ending in a slash, so
    // empty and blank names both become "test".
    if (name.find_first_not_of(" \t\n\r") == std::string_view::npos) {
        name = "test";
    }
    return std::string(name);
}

// The text starts with a space, so calls can be strung together directly after an element's name.
// The value is escaped here; callers pass it raw, as escaping it beforehand would turn & into
// &amp;amp;.
std::string attribute(std::string_view name, std::string_view value) {
    // Appended, not "literal" + std::string: GCC 12 warns falsely (-Wrestrict) about the latter.
    std::string text = " ";
    text.append(name).append("=\"").append(xml_escaped(value, true)).append("\"");
    return text;
}

}  // namespace

std::string xml_escaped(std::string_view text, bool attribute) {
    const std::string valid = foundation::decode_utf8_lossy(std::string(text));
    std::string escaped;
    escaped.reserve(valid.size());
    // Works byte by byte. Each continue goes on with the next byte of the loop, so whatever
    // reaches the last statement is copied unchanged, including the bytes of ordinary multi-byte
    // characters.
    for (std::size_t at = 0; at < valid.size(); ++at) {
        const auto byte = static_cast<unsigned char>(valid[at]);
        switch (byte) {
            case '&':
                escaped += "&amp;";
                continue;
            case '<':
                escaped += "&lt;";
                continue;
            case '>':
                escaped += "&gt;";
                continue;
            case '"':
                escaped += "&quot;";
                continue;
            case '\'':
                escaped += "&apos;";
                continue;
            case '\r':
                escaped += "&#13;";
                continue;
            case '\t':
                // In an attribute a parser turns a literal tab or line feed into a space, hence
                // the references there; in character data both can stand as they are.
                escaped += attribute ? "&#9;" : "\t";
                continue;
            case '\n':
                escaped += attribute ? "&#10;" : "\n";
                continue;
            default:
                break;
        }
        // Tab, line feed and carriage return were dealt with in the switch, so only forbidden
        // controls get here.
        if (byte < 0x20) {
            // U+2400 + code, in UTF-8.
            escaped += "\xE2\x90";
            // The code fits into the low bits of the last UTF-8 byte: 0x1B gives 0x9B, and E2 90
            // 9B is U+241B.
            escaped += static_cast<char>(0x80 | byte);
            continue;
        }
        // U+FFFE is EF BF BE in UTF-8 and U+FFFF is EF BF BF. The length check comes first, so the
        // two bytes after this one are read only when they exist.
        if (byte == 0xEF && at + 2 < valid.size() && valid[at + 1] == '\xBF' &&
            (valid[at + 2] == '\xBE' || valid[at + 2] == '\xBF')) {
            escaped += valid[at + 2] == '\xBE' ? "\\uFFFE" : "\\uFFFF";
            // Skips the two remaining bytes of the character; the loop's own step accounts for the
            // first.
            at += 2;
            continue;
        }
        escaped += valid[at];
    }
    return escaped;
}

void JunitReport::write_start(const RunStart& start) {
    order_.clear();
    for (const ScheduledTest& test : start.tests) {
        order_.push_back(test.entry);
    }
    seed_ = start.seed;
    timestamp_ = utc_timestamp();
}

void JunitReport::write_result(const TestEntry& entry, const Outcome& outcome) {
    // The key is the entry's address, so this must be the same object that write_start() listed,
    // not a copy. A second result for the same entry replaces the first.
    outcomes_.insert_or_assign(&entry, outcome);
}

void JunitReport::write_end(const RunSummary& summary) {
    const std::string name = suite_name(style_.program);
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>\n";
    // "tests" counts everything selected, whether it ran or not, and "skipped" adds the tests that
    // were not run to the ignored ones, matching the <skipped> elements written below.
    xml += "  <testsuite" + attribute("name", name) + attribute("package", name) +
           attribute("id", "0") + attribute("timestamp", timestamp_) +
           attribute("hostname", host_name()) + attribute("tests", std::to_string(order_.size())) +
           attribute("failures", std::to_string(summary.failed)) + attribute("errors", "0") +
           attribute("skipped", std::to_string(summary.ignored + summary.not_run)) +
           attribute("time", xml_seconds(summary.elapsed)) + ">\n";

    // The suite's own first, then the runner's.
    std::string properties;
    for (const ReportProperty& property : style_.properties) {
        properties += "      <property" + attribute("name", property.name) +
                      attribute("value", property.value) + "/>\n";
    }
    if (seed_) {
        properties += "      <property" + attribute("name", "shuffle_seed") +
                      attribute("value", std::to_string(*seed_)) + "/>\n";
    }
    if (summary.stop) {
        properties += "      <property" + attribute("name", "stopped_by") +
                      attribute("value", summary.stop->cause) + "/>\n";
    }
    // The element is written even when it has nothing to hold.
    xml += properties.empty() ? "    <properties/>\n"
                              : "    <properties>\n" + properties + "    </properties>\n";

    // Output of passed tests is gathered during the loop and written after the last test case, in
    // the suite's <system-out>. It stays raw until then, so that it is escaped once.
    std::string shown_output;
    for (const TestEntry* entry : order_) {
        xml += "    <testcase" + attribute("name", entry->name) + attribute("classname", name);
        const auto found = outcomes_.find(entry);
        // No outcome was recorded, so the test did not finish. The stop reason explains why when
        // there is one; a general wording stands in otherwise.
        if (found == outcomes_.end()) {
            const std::string reason = summary.stop ? summary.stop->reason : "the run stopped";
            xml += attribute("time", "0.000") + ">\n      <skipped" +
                   attribute("message", "not run: " + reason) + "/>\n    </testcase>\n";
            continue;
        }
        const Outcome& outcome = found->second;
        xml += attribute("time", xml_seconds(outcome.duration));
        switch (outcome.verdict) {
            case Verdict::passed:
                // A passed test closes its element at once; the other verdicts leave it open for a
                // child and write the end tag themselves.
                xml += "/>\n";
                if (style_.show_output && !outcome.output.empty()) {
                    shown_output += "---- " + std::string(entry->name) + " stdout ----\n" +
                                    outcome.output + "\n";
                }
                break;
            case Verdict::ignored:
                xml += ">\n      <skipped";
                if (entry->ignore_note) {
                    xml += attribute("message", *entry->ignore_note);
                }
                xml += "/>\n    </testcase>\n";
                break;
            case Verdict::failed:
                // Without capture the output went out as it came; the message is the evidence.
                xml +=
                    ">\n      <failure" + attribute("message", outcome.message) +
                    attribute("type", outcome.failure_kind) + ">" +
                    xml_escaped(outcome.output.empty() ? outcome.message : outcome.output, false) +
                    "</failure>\n    </testcase>\n";
                break;
        }
    }
    xml += "    <system-out>" + xml_escaped(shown_output, false) + "</system-out>\n";
    xml += "    <system-err></system-err>\n  </testsuite>\n</testsuites>\n";
    console_.write(xml);
}

}  // namespace testrun::detail
