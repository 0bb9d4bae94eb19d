// The suite's own report properties: carried by the machine-read reports, escaped like every
// report text, absent from the console report, and refused before any test when a report could
// not key them.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "testrun/tests/harness.hpp"
#include "testrun/tests/json_reader.hpp"
#include "testrun/tests/samples.hpp"

namespace testrun {
namespace {

using testing::entry;
using testing::run_registry;

// One passing and one failing entry. The `test_count` of 2 and the status 101 expected from full
// runs below follow from these two.
constexpr std::array registry{entry("a_passes", samples::passes),
                              entry("b_fails", samples::returns_failure)};

// A path as hostile as a file name can be: markup, quotes, a control character, a valid
// non-ASCII character and a byte that is not UTF-8.
const std::string hostile_value = "/opt/a&b \"q\" <t> 'x'\x01/\xC3\xA9t\xC3\xA9\xFF/terrakiln";
// What a JSON reader should get back. The control character survives, because it is escaped and
// then decoded again, while the lone `\xFF` has become U+FFFD and cannot be recovered.
const std::string hostile_value_as_read =
    "/opt/a&b \"q\" <t> 'x'\x01/\xC3\xA9t\xC3\xA9\xEF\xBF\xBD/terrakiln";

// Has to stay below `hostile_value`, since objects in one file are initialised in the order of
// their definitions. The second name contains a non-ASCII letter, which is allowed as long as it
// is valid UTF-8. The expected reports keep the order given here.
const std::array<ReportProperty, 2> properties{ReportProperty{"tool", hostile_value},
                                               ReportProperty{"n\xC3\xA4me", "plain"}};

// Taking a span lets callers pass an array, a part of one or a vector. It does not own the
// elements, so the caller's storage has to outlive the run that uses the options.
testing::RunOptions with_properties(std::span<const ReportProperty> given) {
    testing::RunOptions options;
    options.settings.report_properties = given;
    return options;
}

TEST(ReportProperties, JsonSuiteStartedCarriesThemForAStrictReader) {
    const auto run =
        run_registry(registry, {"--experimental", "--format", "json", "--shuffle-seed", "7"},
                     with_properties(properties));
    EXPECT_EQ(run.status, 101);
    // Each event is one line, so cutting at the first newline isolates `suite_started`. The exact
    // text pins the escaping and the member order; parsing it afterwards shows that a reader gets
    // the values back.
    const std::string first = run.out.substr(0, run.out.find('\n'));
    EXPECT_EQ(first,
              "{\"event\":\"suite_started\",\"test_count\":2,\"seed\":\"7\",\"properties\":{"
              "\"tool\":\"/opt/a&b \\\"q\\\" <t> 'x'\\u0001/\xC3\xA9t\xC3\xA9\xEF\xBF\xBD/"
              "terrakiln\",\"n\xC3\xA4me\":\"plain\"}}");
    const auto event = testing::json::parse(first);
    // Fatal, because the event is dereferenced below.
    ASSERT_TRUE(event && event->is_object()) << first;
    const auto& read = event->object().at("properties").object();
    // The seed is a member of the event itself and must not be counted among the properties.
    EXPECT_EQ(read.size(), 2U);
    EXPECT_EQ(read.at("tool").string(), hostile_value_as_read);
    EXPECT_EQ(read.at("n\xC3\xA4me").string(), "plain");

    // Without properties the event has no properties member.
    const auto plain = run_registry(registry, {"--experimental", "--format", "json"});
    EXPECT_TRUE(plain.out.starts_with("{\"event\":\"suite_started\",\"test_count\":2}\n"))
        << plain.out;
}

TEST(ReportProperties, JunitCarriesThemBeforeTheRunnersOwn) {
    // The fixed seed makes the runner add a property of its own, `shuffle_seed`, which must come
    // after the two given ones.
    const auto run = run_registry(registry,
                                  {"--experimental", "--format", "junit", "--shuffle-seed", "7",
                                   "--fail-fast", "--test-threads", "1"},
                                  with_properties(properties));
    EXPECT_EQ(run.status, 101);
    // Markup characters and both kinds of quote become entities. XML 1.0 cannot hold U+0001 even
    // as a character reference, so the visible symbol U+2401 (`E2 90 81`) takes its place, and the
    // invalid byte becomes U+FFFD as in JSON.
    const std::string expected =
        "    <properties>\n"
        "      <property name=\"tool\" value=\"/opt/a&amp;b &quot;q&quot; &lt;t&gt; "
        "&apos;x&apos;\xE2\x90\x81/\xC3\xA9t\xC3\xA9\xEF\xBF\xBD/terrakiln\"/>\n"
        "      <property name=\"n\xC3\xA4me\" value=\"plain\"/>\n"
        "      <property name=\"shuffle_seed\" value=\"7\"/>\n";
    EXPECT_NE(run.out.find(expected), std::string::npos) << run.out;

    // With one property and no seed, the closing tag must directly follow the given property,
    // which shows that the runner added none of its own.
    const auto plain = run_registry(registry, {"--experimental", "--format", "junit"},
                                    with_properties(std::span(properties).first(1)));
    EXPECT_NE(plain.out.find("    <properties>\n      <property name=\"tool\" value=\"/opt/"),
              std::string::npos)
        << plain.out;
    EXPECT_NE(plain.out.find("terrakiln\"/>\n    </properties>\n"), std::string::npos) << plain.out;
}

TEST(ReportProperties, ConsoleReportsAndListAreUnchanged) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--test-threads", "1"},
          std::vector<std::string>{"--format", "terse", "--test-threads", "1"},
          std::vector<std::string>{"--list"}, std::vector<std::string>{"--help"}}) {
        // The two runs differ only in the properties, so any difference in output, errors or
        // status comes from them. Durations are masked because they vary between runs.
        const auto without = run_registry(registry, args);
        const auto with = run_registry(registry, args, with_properties(properties));
        EXPECT_EQ(testing::without_time(with.out), testing::without_time(without.out));
        EXPECT_EQ(with.err, without.err);
        EXPECT_EQ(with.status, without.status);
    }
}

// A set of properties together with the complete text expected on standard error.
struct Refusal {
    std::vector<ReportProperty> given;
    std::string error;
};

TEST(ReportProperties, ThatAReportCannotKeyAreRefusedBeforeAnyTest) {
    // A property without a name is identified by its position, counted from 1, so the second one
    // is reported as 2. Duplicates are found by name alone: `tool` is refused although its value
    // is the same and another property lies between, while `a` and `b` may share the value `1`.
    const std::vector<Refusal> cases{
        {{{"tool", "a"}, {"", "b"}}, "error: report property 2 has an empty name\n"},
        {{{"to\xFFol", "a"}},
         "error: report property \"to\xEF\xBF\xBDol\" has a name that is not valid UTF-8\n"},
        {{{"shuffle_seed", "1"}},
         "error: report property \"shuffle_seed\" is one the runner reports itself\n"},
        {{{"stopped_by", "x"}},
         "error: report property \"stopped_by\" is one the runner reports itself\n"},
        {{{"tool", "a"}, {"other", "b"}, {"tool", "a"}},
         "error: report property \"tool\" is given twice\n"},
        {{{"a", "1"}, {"b", "1"}, {"b", "2"}}, "error: report property \"b\" is given twice\n"},
    };
    for (const Refusal& refusal : cases) {
        // Cleared once per case, so the check after the inner loop covers both the ordinary run
        // and `--list`.
        samples::calls = 0;
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{}, std::vector<std::string>{"--list"}}) {
            const auto run = run_registry(registry, args, with_properties(refusal.given));
            EXPECT_EQ(run.status, 101) << refusal.error;
            EXPECT_EQ(run.out, "") << refusal.error;
            EXPECT_EQ(run.err, refusal.error);
        }
        EXPECT_EQ(samples::calls, 0) << refusal.error;
    }
    // Names differing only by case, or a name that is a prefix of another, are distinct.
    const std::array<ReportProperty, 3> distinct{
        ReportProperty{"tool", "a"}, ReportProperty{"Tool", "b"}, ReportProperty{"tool2", "c"}};
    // The filter leaves out the failing entry, so status 0 shows that the names were accepted.
    // Without it the run would end with 101 in any case.
    EXPECT_EQ(run_registry(registry, {"a_passes"}, with_properties(distinct)).status, 0);
}

}  // namespace
}  // namespace testrun
