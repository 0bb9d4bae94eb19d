#pragma once

#include <string>
#include <string_view>

#include "testrun/src/report.hpp"

namespace testrun::detail {

// The report as JSON Lines: one object per event, written as it happens, and nothing else on
// standard output.
class JsonReport final : public Report {
  public:
    JsonReport(Console& console, const ReportStyle& style) : Report(console, style) {}

    void test_started(const TestEntry& entry) override;
    void test_slow(const TestEntry& /*entry*/) override {}

  private:
    void write_start(const RunStart& start) override;
    void write_result(const TestEntry& entry, const Outcome& outcome) override;
    void write_end(const RunSummary& summary) override;
};

// `text` as a JSON string, quotes included. Ill-formed UTF-8 becomes U+FFFD; quote, backslash
// and every control character below U+0020 are escaped, so a parser gets the text back as is.
std::string json_string(std::string_view text);

}  // namespace testrun::detail
