#pragma once

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "testrun/src/report.hpp"

namespace testrun::detail {

// The report as one JUnit XML document, written whole when the run ends.
class JunitReport final : public Report {
  public:
    JunitReport(Console& console, const ReportStyle& style) : Report(console, style) {}

    void test_started(const TestEntry& /*entry*/) override {}
    void test_slow(const TestEntry& /*entry*/) override {}

  private:
    void write_start(const RunStart& start) override;
    void write_result(const TestEntry& entry, const Outcome& outcome) override;
    void write_end(const RunSummary& summary) override;

    std::vector<const TestEntry*> order_;  // the selected tests, in the order they start
    std::map<const TestEntry*, Outcome> outcomes_;
    std::optional<std::uint64_t> seed_;
    std::string timestamp_;
};

// `text` for XML 1.0 character data, or for an attribute value in double quotes when
// `attribute`. Ill-formed UTF-8 becomes U+FFFD; & < > " ' become entity references; carriage
// return (and, in attributes, tab and line feed) become character references so they come back
// unchanged; the characters XML 1.0 forbids become visible stand-ins: the C0 controls other
// than tab, line feed and carriage return their Control Pictures (U+2400 + code, "␀" to "␟"),
// U+FFFE and U+FFFF the text "\uFFFE" and "\uFFFF".
std::string xml_escaped(std::string_view text, bool attribute);

}  // namespace testrun::detail
