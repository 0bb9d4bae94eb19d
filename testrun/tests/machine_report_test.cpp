// The JSON and JUnit reports, read back the way their consumers read them.
#include <gtest/gtest.h>

#include <array>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/utf8_lossy.hpp"
#include "testrun/src/json_report.hpp"
#include "testrun/src/junit_report.hpp"
#include "testrun/tests/harness.hpp"
#include "testrun/tests/hostile.hpp"
#include "testrun/tests/json_reader.hpp"
#include "testrun/tests/samples.hpp"

namespace testrun {
namespace {

using testing::entry;
using testing::ignored_entry;
using testing::run_registry;

// Gives an entry a source span on one line: it starts at column 4 and ends the length of the name
// further on, so a_passes ends at column 12. The JSON events are expected to show the file, the
// line and the start column.
constexpr TestEntry spanned(std::string_view name, TestFn function, std::uint32_t line) {
    TestEntry result = entry(name, function);
    result.source_file = "suite/small_test.cpp";
    result.start_line = line;
    result.start_col = 4;
    result.end_line = line;
    result.end_col = 4 + static_cast<std::uint32_t>(name.size());
    return result;
}

constexpr std::array small{spanned("a_passes", samples::prints_hello, 10),
                           spanned("b_fails", samples::fails_through_fail, 20),
                           ignored_entry("c_ignored", samples::passes, "later")};

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // std::getline drops the line feed and returns the same lines whether or not the text ends in
    // one, so events_of has to check the final line feed itself.
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Every line read back by the strict reader; a line that does not parse fails the test.
std::vector<testing::json::Value> events_of(const std::string& report) {
    std::vector<testing::json::Value> events;
    for (const std::string& line : lines_of(report)) {
        std::string error;
        auto value = testing::json::parse(line, &error);
        EXPECT_TRUE(value && value->is_object()) << error << "\n" << line;
        // EXPECT_TRUE records a failure but does not return, so the value is tested again before
        // it is dereferenced. A line that did not parse is left out, which also makes the caller's
        // event count fall short.
        if (value) {
            events.push_back(std::move(*value));
        }
    }
    EXPECT_TRUE(report.ends_with("\n"));
    return events;
}

std::string without_durations(const std::string& report) {
    // Matches exactly six decimals. A duration written with fewer or more would leave digits
    // behind and fail the exact comparison, so the format is tested along with the rest.
    static const std::regex duration(R"("duration_s":[0-9]+\.[0-9]{6})");
    return std::regex_replace(report, duration, "\"duration_s\":#");
}

// With one test thread the events are expected in registry order, so the whole report can be
// compared as one string. Colour is forced on to show that no escape sequence gets into the JSON.
// The ignored test has a finished event but no started one, which gives 1 + 2 + 2 + 1 + 1 = 7
// events.
TEST(JsonReport, OneEventPerLineWithSpansOutcomesAndCounts) {
    const auto run = run_registry(
        small, {"--experimental", "--format", "json", "--test-threads", "1", "--color=always"});
    EXPECT_EQ(run.status, 101);
    EXPECT_EQ(without_durations(run.out),
              R"({"event":"suite_started","test_count":3}
{"event":"test_started","name":"a_passes","file":"suite/small_test.cpp","line":10,"column":4}
{"event":"test_finished","name":"a_passes","file":"suite/small_test.cpp","line":10,"column":4,"outcome":"ok","duration_s":#}
{"event":"test_started","name":"b_fails","file":"suite/small_test.cpp","line":20,"column":4}
{"event":"test_finished","name":"b_fails","file":"suite/small_test.cpp","line":20,"column":4,"outcome":"failed","duration_s":#,"message":"broke on purpose","output":"before failing\ntest 'b_fails' failed:\nbroke on purpose\nat )" +
                  samples::fails_through_fail_site() +
                  R"(\nre-run just this test with: prog --exact b_fails\n"}
{"event":"test_finished","name":"c_ignored","file":"testrun/tests/harness.hpp","line":0,"column":0,"outcome":"ignored","duration_s":#}
{"event":"suite_finished","outcome":"failed","passed":1,"failed":1,"ignored":1,"measured":0,"filtered_out":0,"not_run":0,"duration_s":#}
)");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(events_of(run.out).size(), 7U);
}

TEST(JsonReport, ShowOutputSeedAndEarlyStop) {
    const auto run = run_registry(
        small, {"--experimental", "--format=json", "--show-output", "--shuffle-seed",
                "18446744073709551615", "--fail-fast", "--test-threads", "1", "--skip", "c_"});
    EXPECT_EQ(run.status, 101);
    const auto events = events_of(run.out);
    ASSERT_FALSE(events.empty());
    const auto& started = events.front().object();
    // The seed is expected as a string because a reader that keeps numbers as double, like this
    // one, would round 2^64-1 up to 2^64.
    EXPECT_EQ(started.at("seed").string(), "18446744073709551615");
    EXPECT_EQ(started.at("test_count").number(), 2);
    // Seed 2^64-1 starts the second of two tests first: b_fails, so a_passes never runs.
    const auto& finished = events.back().object();
    EXPECT_EQ(finished.at("event").string(), "suite_finished");
    EXPECT_EQ(finished.at("not_run").number(), 1);
    EXPECT_EQ(finished.at("passed").number(), 0);
    EXPECT_EQ(finished.at("failed").number(), 1);
    // The one filtered test is c_ignored, removed by --skip c_; that is also why test_count above
    // is 2 and not 3.
    EXPECT_EQ(finished.at("filtered_out").number(), 1);
    EXPECT_EQ(finished.at("stopped_by").string(), "fail-fast");

    const auto passing =
        run_registry(small, {"--experimental", "--format", "json", "--show-output", "a_passes"});
    const auto passed = events_of(passing.out);
    // The name filter leaves a single test: suite started, test started, test finished, suite
    // finished. Index 2 is therefore the test's result and index 3 the summary, which has no
    // stopped_by member at all when nothing cut the run short.
    ASSERT_EQ(passed.size(), 4U);
    EXPECT_EQ(passed[2].object().at("output").string(), "hello\n");
    EXPECT_EQ(passed[3].object().at("outcome").string(), "ok");
    EXPECT_EQ(passed[3].object().count("stopped_by"), 0U);
}

// With --nocapture the tests' own text is written directly. A single such line on standard output
// would not parse as JSON, so the seven events must stand alone there, while the prints and the
// failure text appear on standard error in the order they were made.
TEST(JsonReport, UncapturedOutputGoesToStandardErrorSoTheReportStaysClean) {
    const auto run = run_registry(
        small, {"--experimental", "--format", "json", "--nocapture", "--test-threads", "1"});
    EXPECT_EQ(events_of(run.out).size(), 7U) << run.out;
    EXPECT_EQ(run.err,
              "hello\nbefore failing\ntest 'b_fails' failed:\nbroke on purpose\n"
              "at " +
                  samples::fails_through_fail_site() +
                  "\nre-run just this test with: prog --exact b_fails\n");
}

TEST(JsonReport, HostileTextComesBackUnchanged) {
    const auto run =
        run_registry(hostile::registry, {"--experimental", "--format", "json", "--show-output"});
    EXPECT_EQ(run.status, 101);
    const auto events = events_of(run.out);
    std::size_t failures_seen = 0;
    std::string all_texts;
    for (const auto& text : hostile::texts) {
        // Builds what prints_all_and_passes prints, in the same order and with the same line
        // feeds. The expected text goes through the lossy decoder because ill-formed bytes cannot
        // stand in a JSON string and come back as replacement characters.
        all_texts += foundation::decode_utf8_lossy(std::string(text.text)) + "\n";
    }
    for (const auto& event : events) {
        const auto& fields = event.object();
        if (fields.at("event").string() != "test_finished") {
            continue;
        }
        const std::string& name = fields.at("name").string();
        // Picks the failing entries: "hostile_" is 8 characters and the index 2, so a length of 10
        // leaves out hostile_passes and hostile_ignored. The digits select the text, "hostile_08"
        // giving 8, since std::stoul reads decimal by default despite the leading zero.
        if (name.starts_with("hostile_") && name.size() == 10) {
            const auto& text = hostile::texts.at(std::stoul(name.substr(8)));
            const std::string readable = foundation::decode_utf8_lossy(std::string(text.text));
            EXPECT_EQ(fields.at("message").string(), std::string(text.label) + ": " + readable)
                << text.label;
            // prints_and_fails prints the text and a line feed, then the text again on the error
            // stream without one, so the runner's failure line follows directly after the second
            // copy.
            EXPECT_TRUE(fields.at("output").string().starts_with(readable + "\n" + readable +
                                                                 "test '" + name + "' failed:\n"))
                << text.label;
            ++failures_seen;
        } else if (name == "hostile_passes" || name == "hostile_name \"<&>\" ']]>'") {
            EXPECT_EQ(fields.at("output").string(), all_texts);
        }
    }
    // Guards against a loop that checked nothing: if the names or the event kind changed, the
    // comparisons above would be skipped without a failure.
    EXPECT_EQ(failures_seen, hostile::texts.size());
}

TEST(JsonReport, StringsAreEscapedForAStrictReader) {
    struct Escape {
        std::string_view text;
        std::string_view json;
    };
    using namespace std::string_view_literals;
    // The entry with an embedded NUL needs the sv suffix; converted from a plain literal, the view
    // would end before its first character. The list also fixes what stays unescaped: the slash,
    // 0x7f and the two noncharacters.
    const std::vector<Escape> cases{
        {"plain", R"("plain")"},
        {"\"\\/", R"("\"\\/")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {"\0\x01\x1f\x7f"sv, "\"\\u0000\\u0001\\u001f\x7f\""},
        {"\x1b[0m", R"("\u001b[0m")"},
        {"\xEF\xBF\xBE\xEF\xBF\xBF", "\"\xEF\xBF\xBE\xEF\xBF\xBF\""},
        {"bad\xff", "\"bad\xEF\xBF\xBD\""},
    };
    // Each text is checked twice, for its exact written form and for what the strict reader makes
    // of it, so a wrong expectation in the table cannot pass unless the reader agrees.
    for (const Escape& escape : cases) {
        EXPECT_EQ(detail::json_string(escape.text), escape.json);
        const auto back = testing::json::parse(detail::json_string(escape.text));
        ASSERT_TRUE(back) << escape.json;
        EXPECT_EQ(back->string(), foundation::decode_utf8_lossy(std::string(escape.text)));
    }
}

TEST(JsonReader, RefusesWhatTheGrammarDoesNotAllow) {
    for (const char* bad :
         {"", "{", R"({"a":1,})", "[1,]", "01", "1.", "-", "\"raw\ttab\"", R"("\x")", R"("\ud800")",
          R"("\udc00")", "\"bad\xff\"", R"({"a":1}x)", R"({"a":1,"a":2})", "nul", "'single'"}) {
        EXPECT_FALSE(testing::json::parse(bad)) << bad;
    }
    // The counterpart to the refusals: a reader that refused everything would pass the loop above.
    // This text has a surrogate pair, a negative number with fraction and exponent (-0.5e+2 is
    // -50), two literals and an empty object.
    const auto pair = testing::json::parse(R"(["\ud83c\udf75", -0.5e+2, true, null, {}])");
    ASSERT_TRUE(pair);
}

// The time-dependent attributes, replaced by "#".
std::string without_run_details(const std::string& xml) {
    // The group includes the leading space and the attribute name, and $1 puts both back, so only
    // the quoted value is lost: time="0.012" becomes time="#".
    static const std::regex varying(R"(( timestamp| hostname| time)="[^"]*")");
    return std::regex_replace(xml, varying, "$1=\"#\"");
}

TEST(JunitReport, OneDocumentWithSuiteCasesFailuresAndSkips) {
    // In the expected document the failing test's output is inside its failure element, while the
    // passing test's output appears in system-out, where --show-output puts it.
    const auto run = run_registry(
        small, {"--experimental", "--format", "junit", "--show-output", "--test-threads", "1"});
    EXPECT_EQ(run.status, 101);
    EXPECT_EQ(without_run_details(run.out),
              R"(<?xml version="1.0" encoding="UTF-8"?>
<testsuites>
  <testsuite name="prog" package="prog" id="0" timestamp="#" hostname="#" tests="3" failures="1" errors="0" skipped="1" time="#">
    <properties/>
    <testcase name="a_passes" classname="prog" time="#"/>
    <testcase name="b_fails" classname="prog" time="#">
      <failure message="broke on purpose" type="failure">before failing
test &apos;b_fails&apos; failed:
broke on purpose
at )" + samples::fails_through_fail_site() +
                  R"(
re-run just this test with: prog --exact b_fails
</failure>
    </testcase>
    <testcase name="c_ignored" classname="prog" time="#">
      <skipped message="later"/>
    </testcase>
    <system-out>---- a_passes stdout ----
hello

</system-out>
    <system-err></system-err>
  </testsuite>
</testsuites>
)");
    // The comparison above has blanked the time values, so their format is checked here on the raw
    // report: a date and time to the second, and a test time with three decimals.
    EXPECT_TRUE(std::regex_search(
        run.out,
        std::regex(R"(timestamp="[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}")")))
        << run.out;
    EXPECT_TRUE(std::regex_search(
        run.out,
        std::regex(R"(<testcase name="a_passes" classname="prog" time="[0-9]+\.[0-9]{3}"/>)")));
}

TEST(JunitReport, TestsNotRunAreSkippedWithTheReason) {
    const auto run =
        run_registry(small, {"--experimental", "--format", "junit", "--fail-fast", "--shuffle-seed",
                             "18446744073709551615", "--test-threads", "1"});
    EXPECT_EQ(run.status, 101);
    const std::string xml = without_run_details(run.out);
    // Only the parts that differ from a full run are looked up. The properties element, empty
    // without a seed or an early stop, must now hold both, seed first. The last literal uses the
    // delimiter x because its text contains a parenthesis followed by a quote, which would end a
    // plain raw string.
    for (
        const char* part :
        {R"(tests="3" failures="1" errors="0" skipped="1")",
         "    <properties>\n"
         R"(      <property name="shuffle_seed" value="18446744073709551615"/>)"
         "\n"
         R"(      <property name="stopped_by" value="fail-fast"/>)"
         "\n    </properties>\n",
         R"x(<skipped message="not run: the run stopped after the first failure (--fail-fast)"/>)x"}) {
        EXPECT_NE(xml.find(part), std::string::npos) << part << "\n" << xml;
    }
}

// One input with its two expected forms. They differ for tab and line feed, which stay raw in
// character data but must be references in an attribute, where an XML parser would turn them into
// spaces.
struct XmlEscape {
    std::string_view text;
    std::string_view content;    // as character data
    std::string_view attribute;  // as an attribute value
};

TEST(JunitReport, EscapesMarkupAndReplacesWhatXmlForbidsVisibly) {
    using namespace std::string_view_literals;
    // Control characters that XML 1.0 forbids become the visible symbol at U+2400 plus their code:
    // 0x1B gives U+241B, the bytes E2 90 9B. A carriage return is written as a reference in both
    // forms, since parsers turn a raw one into a line feed. U+FFFE and U+FFFF are spelled out as
    // text, while 0x7f and U+0085 are allowed and stay.
    const std::vector<XmlEscape> cases{
        {"a&b<c>d\"e'f", "a&amp;b&lt;c&gt;d&quot;e&apos;f", "a&amp;b&lt;c&gt;d&quot;e&apos;f"},
        {"]]>", "]]&gt;", "]]&gt;"},
        {"\t\n\r", "\t\n&#13;", "&#9;&#10;&#13;"},
        {"\0x"sv, "\xE2\x90\x80x", "\xE2\x90\x80x"},
        {"\x1b[31mred\x1b[0m", "\xE2\x90\x9B[31mred\xE2\x90\x9B[0m",
         "\xE2\x90\x9B[31mred\xE2\x90\x9B[0m"},
        {"\x01\x08\x0b\x0c\x1f", "\xE2\x90\x81\xE2\x90\x88\xE2\x90\x8B\xE2\x90\x8C\xE2\x90\x9F",
         "\xE2\x90\x81\xE2\x90\x88\xE2\x90\x8B\xE2\x90\x8C\xE2\x90\x9F"},
        {"\xEF\xBF\xBE|\xEF\xBF\xBF", "\\uFFFE|\\uFFFF", "\\uFFFE|\\uFFFF"},
        {"\xEF\xBF\xBD", "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
        {"bad\xff\xc0", "bad\xEF\xBF\xBD\xEF\xBF\xBD", "bad\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\x7f\xc2\x85 caf\xc3\xa9", "\x7f\xc2\x85 caf\xc3\xa9", "\x7f\xc2\x85 caf\xc3\xa9"},
    };
    for (const XmlEscape& escape : cases) {
        EXPECT_EQ(detail::xml_escaped(escape.text, false), escape.content) << escape.content;
        EXPECT_EQ(detail::xml_escaped(escape.text, true), escape.attribute) << escape.attribute;
    }
}

// A character XML 1.0 does not allow, or nothing.
std::optional<std::string> forbidden_character(std::string_view xml) {
    // A scan by bytes is enough for valid UTF-8, because bytes of multi-byte characters are 0x80
    // or higher and cannot be mistaken for controls. The text "a\x01" gives "control 1 at 1".
    for (std::size_t at = 0; at < xml.size(); ++at) {
        const auto byte = static_cast<unsigned char>(xml[at]);
        if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') {
            return "control " + std::to_string(byte) + " at " + std::to_string(at);
        }
        // Near the end substr returns fewer than three bytes, which compare unequal, so no bounds
        // check is needed.
        if (xml.substr(at, 3) == "\xEF\xBF\xBE" || xml.substr(at, 3) == "\xEF\xBF\xBF") {
            return "noncharacter at " + std::to_string(at);
        }
    }
    return std::nullopt;
}

TEST(JunitReport, HostileTextLeavesAWellFormedDocumentWithTheEvidenceReadable) {
    const auto run =
        run_registry(hostile::registry, {"--experimental", "--format", "junit", "--show-output"});
    EXPECT_EQ(run.status, 101);
    EXPECT_TRUE(foundation::is_valid_utf8(run.out));
    EXPECT_EQ(forbidden_character(run.out), std::nullopt);
    EXPECT_EQ(run.out.find('\r'), std::string::npos) << "a raw CR would be read back as LF";
    // Every text stays readable: in the failure message, in the failure's text, and in the
    // suite's output of the passing tests.
    for (const auto& text : hostile::texts) {
        // Has to be put together just as prints_and_fails does it, label, colon, space and text,
        // or the search would miss a correct report.
        const std::string message = std::string(text.label) + ": " + std::string(text.text);
        EXPECT_NE(run.out.find("message=\"" + detail::xml_escaped(message, true) + "\""),
                  std::string::npos)
            << text.label;
        EXPECT_NE(run.out.find(detail::xml_escaped(std::string(text.text) + "\n", false)),
                  std::string::npos)
            << text.label;
    }
    // Outside attribute values and character data there are only the report's own tags: no
    // text ever closes an element early.
    for (const char* tag : {"<testsuites>", "</testsuites>", "<system-out>", "</system-out>"}) {
        // A second search from just behind the first match must find nothing, so each tag occurs
        // exactly once. A hostile text written without escaping its '<' could add another.
        const std::size_t first = run.out.find(tag);
        EXPECT_NE(first, std::string::npos) << tag;
        EXPECT_EQ(run.out.find(tag, first + 1), std::string::npos) << tag;
    }
    std::size_t testcases = 0;
    // The trailing space limits the match to opening tags with attributes. The count must equal
    // the 17 registry entries: 14 failing, one ignored and two that pass.
    for (std::size_t at = run.out.find("<testcase "); at != std::string::npos;
         at = run.out.find("<testcase ", at + 1)) {
        ++testcases;
    }
    EXPECT_EQ(testcases, hostile::registry.size());
    EXPECT_NE(run.out.find(
                  R"(<testcase name="hostile_name &quot;&lt;&amp;&gt;&quot; &apos;]]&gt;&apos;")"),
              std::string::npos);
}

}  // namespace
}  // namespace testrun
