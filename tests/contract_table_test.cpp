// terrakiln_preflight/README.md promises tool builders the exact failure message of every check.
// Its tables are read here and held against the suite: each message a tool of these tests shows
// (the table below) must be a row of the page, every numbered check of the page must have such a
// tool, each tool is run and its message must be what the suite prints; and every message the
// scenarios can stop with must be in the tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "foundation/temp_dir.hpp"
#include "tests/suite_test_names.hpp"
#include "testsupport/child_run.hpp"
#include "testsupport/temp_dir.hpp"

namespace contract_table {
namespace {

using suite_test_names::accept_test;
using suite_test_names::reject_test;

std::string read_repository_file(const std::string& relative) {
    std::ifstream in(std::string(PROJECT_SOURCE_DIR) + "/" + relative, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + relative);
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A message of the page's tables and a tool that shows it.
struct Row {
    std::string test;     // the suite test the message's section is about
    std::string message;  // between the double backticks
    std::string shown_by;
};

// The tools that fail each check, by the message as the page writes it: a fake bake tool
// (tests/fake_bake_tool.cpp), a fault tool (tests/faults/fault_tool.cpp), or no tool at all.
std::vector<Row> tools_showing_the_messages() {
    return {
        {accept_test,
         "expected exit 0; status=ExitStatus(unix_wait_status({status})) stdout={stdout} "
         "stderr={stderr}",
         "fake exit1_with_outputs"},
        {accept_test, "expected JSONL at {path} (stderr={stderr})", "fake no_outputs"},
        {accept_test, "expected JSONL at {path} (stderr={stderr})", "fake dangling_scenery_link"},
        {accept_test, "expected sidecar at {path} (stderr={stderr})", "fake dangling_sidecar_link"},
        {accept_test, "read sidecar: {error}", "fake sidecar_is_dir"},
        {accept_test, "read sidecar: not a regular file but {kind}", "fake sidecar_is_dev_zero"},
        {accept_test,
         "read sidecar: {path} is {size} bytes, more than the sidecar limit of 1048576 bytes",
         "fake sidecar_sparse_6g"},
        {accept_test, "read sidecar: stream did not contain valid UTF-8",
         "fake sidecar_invalid_utf8"},
        {accept_test, "sidecar missing `{line}`; full sidecar:\\n{sidecar}",
         "fake uppercase_digests"},
        {accept_test, R"(assertion failed: sidecar.contains("region-did\t0x13000000"))",
         "fake region_missing"},
        {accept_test, R"(assertion failed: sidecar.contains("bake-mode\tace-compat"))",
         "fake mode_and_generator_missing"},
        {accept_test, R"(assertion failed: sidecar.contains("terrakiln-cli/0.1.0"))",
         "fake generator_missing"},
        {reject_test, "expected non-zero exit; stdout={stdout} stderr={stderr}",
         "fake no_preflight"},
        {reject_test, "stderr missing `modder-allocated`; got: {stdout}\\n{stderr}",
         "fake exit2_silent"},
        {reject_test, "stderr missing the offending id `0x01FF0001`; got: {stdout}\\n{stderr}",
         "fake id_lowercase"},
        {reject_test, "sidecar was emitted despite pre-flight rejection at {path}",
         "fake refuses_but_leaves_sidecar"},
        {accept_test, "spawn terrakiln: {tool}: {error}", "missing tool"},
        {accept_test,
         "terrakiln ({tool}) did not finish within the run limit of {seconds} seconds and was "
         "killed; stdout={stdout} stderr={stderr}",
         "fault never_exits"},
        {accept_test,
         "terrakiln ({tool}) wrote more than the output limit of {bytes} bytes to {stream} and "
         "was killed; stdout={stdout} stderr={stderr}",
         "fault writes_without_end"},
        {accept_test,
         "terrakiln ({tool}) exited (wait status {status}), but a process it started still holds "
         "its output open 3 seconds later; stdout={stdout} stderr={stderr}",
         "fault holder_keeps_pipes"},
    };
}

std::ostream& operator<<(std::ostream& out, const Row& row) {
    return out << row.shown_by << ": " << row.message;
}

std::vector<std::string> code_spans(const std::string& line) {
    static const std::regex span("``(.+?)``");
    std::vector<std::string> spans;
    for (auto it = std::sregex_iterator(line.begin(), line.end(), span);
         it != std::sregex_iterator(); ++it) {
        spans.push_back((*it)[1].str());
    }
    return spans;
}

// A table row of the page's check sections: the test its section is about, whether it is a
// numbered check, and its messages.
struct TableRow {
    std::string test;
    bool numbered_check;
    std::vector<std::string> messages;
};

std::vector<TableRow> check_table_rows() {
    const std::string readme = read_repository_file("terrakiln_preflight/README.md");
    static const std::regex numbered(R"(^\| [0-9]+ \|)");
    std::vector<TableRow> rows;
    std::string test;
    std::size_t start = 0;
    while (start < readme.size()) {
        std::size_t end = readme.find('\n', start);
        end = end == std::string::npos ? readme.size() : end;
        const std::string line = readme.substr(start, end - start);
        start = end + 1;
        if (line.starts_with("## ")) {
            test.clear();
        } else if (line.starts_with("### ")) {
            test = line.find("Rejection") != std::string::npos ? reject_test : accept_test;
        } else if (!test.empty() && line.starts_with("| ")) {
            rows.push_back({test, std::regex_search(line, numbered), code_spans(line)});
        }
    }
    return rows;
}

// The literal pieces of a written message, in order: "{...}" is a value filled in, "\n" a line
// break.
std::vector<std::string> literal_pieces(const std::string& message) {
    std::vector<std::string> pieces;
    std::string piece;
    for (std::size_t i = 0; i < message.size(); ++i) {
        if (message[i] == '{') {
            const std::size_t close = message.find('}', i);
            pieces.push_back(std::exchange(piece, {}));
            i = close;
        } else if (message.compare(i, 2, "\\n") == 0) {
            piece += '\n';
            ++i;
        } else {
            piece += message[i];
        }
    }
    pieces.push_back(piece);
    std::erase(pieces, std::string());
    return pieces;
}

// Where `pieces` first appear one after another in `text`; npos when they do not.
std::size_t find_in_order(const std::string& text, const std::vector<std::string>& pieces) {
    std::size_t first = std::string::npos;
    std::size_t at = 0;
    for (const std::string& piece : pieces) {
        at = text.find(piece, at);
        if (at == std::string::npos) {
            return at;
        }
        first = std::min(first, at);
        at += piece.size();
    }
    return first;
}

// The suite build that shows a row: its kind of tool, and the fault cases that need a short run
// limit.
std::pair<std::string, std::vector<std::pair<std::string, std::string>>> suite_for(
    const std::string& shown_by) {
    if (shown_by == "missing tool") {
        return {SUITE_WITH_MISSING_TOOL, {}};
    }
    const std::string kind = shown_by.substr(0, shown_by.find(' '));
    const std::string name = shown_by.substr(kind.size() + 1);
    if (kind == "fake") {
        return {SUITE_WITH_FAKE_TOOL, {{"FAKE_BAKE_CASE", name}}};
    }
    static const std::map<std::string, std::string> fault_suites{
        {"never_exits", SUITE_WITH_FAULT_TOOL_2S_LIMIT},
        {"writes_without_end", SUITE_WITH_FAULT_TOOL_1M_OUTPUT_LIMIT},
    };
    const auto special = fault_suites.find(name);
    return {special == fault_suites.end() ? SUITE_WITH_FAULT_TOOL : special->second,
            {{"FAULT_TOOL_CASE", name}}};
}

class ReadmeRow : public ::testing::TestWithParam<Row> {};

TEST_P(ReadmeRow, IsTheMessageTheSuitePrints) {
    const Row& row = GetParam();
    auto [suite, env] = suite_for(row.shown_by);
    const foundation::TempDir tmp = testsupport::make_temp_dir("contract");
    env.emplace_back("TMPDIR", tmp.path().native());
    auto ran = testsupport::run_child({.program = suite,
                                       .args = {"--exact", row.test},
                                       .env = std::move(env),
                                       .unset = {"TESTRUN_TEST_THREADS", "TESTRUN_NOCAPTURE"}});
    ASSERT_TRUE(std::holds_alternative<testsupport::ChildOutcome>(ran))
        << std::get<std::string>(ran);
    const testsupport::ChildOutcome& run = std::get<testsupport::ChildOutcome>(ran);
    EXPECT_TRUE(run.exited_with(101)) << run.how_it_ended() << "\n" << run.output;
    // The message stands on its own line, right after the test's failure heading.
    const std::string heading = "test '" + row.test + "' failed:\n";
    const std::size_t message_at = run.output.find(heading);
    ASSERT_NE(message_at, std::string::npos) << run.output;
    const std::vector<std::string> pieces = literal_pieces(row.message);
    ASSERT_FALSE(pieces.empty());
    const std::size_t found = find_in_order(run.output.substr(message_at + heading.size()), pieces);
    EXPECT_NE(found, std::string::npos) << "not printed: " << row.message << "\n" << run.output;
    if (!row.message.starts_with("{")) {
        EXPECT_EQ(found, 0U) << "the message does not start the failure\n" << run.output;
    }
}

INSTANTIATE_TEST_SUITE_P(Tables, ReadmeRow, ::testing::ValuesIn(tools_showing_the_messages()),
                         [](const auto& row) {
                             std::string name = row.param.shown_by;
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

bool has_message(const TableRow& row, const std::string& test, const std::string& message) {
    return row.test == test &&
           std::find(row.messages.begin(), row.messages.end(), message) != row.messages.end();
}

TEST(Readme, EachShownMessageIsARowOfItsTestsTable) {
    const std::vector<TableRow> rows = check_table_rows();
    for (const Row& shown : tools_showing_the_messages()) {
        EXPECT_TRUE(std::any_of(
            rows.begin(), rows.end(),
            [&](const TableRow& row) { return has_message(row, shown.test, shown.message); }))
            << "terrakiln_preflight/README.md has no row with " << shown;
    }
}

TEST(Readme, EveryNumberedCheckHasAToolThatFailsIt) {
    const std::vector<TableRow> rows = check_table_rows();
    const std::vector<Row> tools = tools_showing_the_messages();
    for (const TableRow& row : rows) {
        if (!row.numbered_check) {
            continue;
        }
        ASSERT_EQ(row.messages.size(), 1U) << row.messages.size() << " messages in a check row";
        EXPECT_TRUE(
            std::any_of(tools.begin(), tools.end(),
                        [&](const Row& tool) { return has_message(row, tool.test, tool.message); }))
            << "no tool fails the check with: " << row.messages.front();
    }
    // Guards the parse: a heading or column renamed must not leave this test without rows.
    for (const char* test : {accept_test, reject_test}) {
        EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [&](const TableRow& row) {
            return row.test == test && row.numbered_check;
        })) << test;
    }
}

TEST(Readme, HoldsEveryMessageTheScenariosStopWith) {
    const std::string readme = read_repository_file("terrakiln_preflight/README.md");
    // The literal that starts each failure: of a call of testrun::fail or of a fail_* helper, a
    // plain string up to its first '"', or a raw one.
    static const std::regex plain(R"re(\bfail\w*\(\s*"((?:[^"\\]|\\.)*)")re");
    static const std::regex raw(R"re(\bfail\w*\(\s*R"\((.*?)\)")re");
    std::set<std::string> literals;
    for (const char* file : {"terrakiln_preflight/scenarios/terrakiln_preflight.cpp",
                             "terrakiln_preflight/harness/sidecar_read.cpp"}) {
        const std::string source = read_repository_file(file);
        for (const std::regex* form : {&plain, &raw}) {
            for (auto it = std::sregex_iterator(source.begin(), source.end(), *form);
                 it != std::sregex_iterator(); ++it) {
                const std::string literal = (*it)[1].str();
                literals.insert(literal);
                EXPECT_NE(readme.find(literal), std::string::npos)
                    << "terrakiln_preflight/README.md does not show: " << literal << " (" << file
                    << ")";
            }
        }
    }
    // Guards the parse: the first check of each scenario and the sidecar read's last one.
    for (const char* known :
         {"expected non-zero exit; stdout=", "expected exit 0; status=ExitStatus(unix_wait_status(",
          "stream did not contain valid UTF-8"}) {
        EXPECT_EQ(literals.count(known), 1U) << "the failure calls were not found: " << known;
    }
}

}  // namespace
}  // namespace contract_table
