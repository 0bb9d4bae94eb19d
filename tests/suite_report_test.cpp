// The suite's reports as their readers take them: the machine reports name the tool that was
// judged (read back by xmllint against the runner's schema and by Python's json module), and a
// failed check's notice gives the place of that check in the scenarios' source.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "foundation/landlock.hpp"
#include "foundation/temp_dir.hpp"
#include "testrun/tests/check_site.hpp"
#include "tests/suite_test_names.hpp"
#include "testsupport/child_run.hpp"
#include "testsupport/temp_dir.hpp"

namespace suite_report {
namespace {

namespace fs = std::filesystem;

using suite_test_names::accept_test;
using suite_test_names::reject_test;

constexpr const char* scenarios_file = "terrakiln_preflight/scenarios/terrakiln_preflight.cpp";

struct Ran {
    int exit_code = -1;
    std::string output;  // standard output and standard error, interleaved
};

Ran run(const fs::path& program, std::vector<std::string> args,
        std::vector<std::pair<std::string, std::string>> env = {}) {
    testsupport::ChildOutcome outcome = testsupport::run_child_or_throw(
        {.program = program, .args = std::move(args), .env = std::move(env)});
    return {outcome.exit_code(), std::move(outcome.output)};
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs a suite with a machine-read format, its standard output alone into `report`, its
// workspaces under a TMPDIR of their own; the suite's own verdict (0 or 101) is expected.
void write_report(const fs::path& suite, const std::string& format, const fs::path& report,
                  std::vector<std::string> args,
                  std::vector<std::pair<std::string, std::string>> env = {}) {
    const foundation::TempDir workspaces = testsupport::make_temp_dir("suite_report");
    env.emplace_back("TMPDIR", workspaces.path());
    env.emplace_back("REPORT_FILE", report);
    std::vector<std::string> sh_args{
        "-c", R"(exec "$0" "$@" >"$REPORT_FILE")", suite, "--experimental", "--format", format};
    sh_args.insert(sh_args.end(), args.begin(), args.end());
    const Ran ran = run("/bin/sh", std::move(sh_args), std::move(env));
    ASSERT_TRUE(ran.exit_code == 0 || ran.exit_code == 101) << ran.output;
}

// An XPath expression's value on a JUnit report, once xmllint has found the report valid.
std::string junit_value(const fs::path& report, const std::string& expression) {
    const Ran valid = run(XMLLINT, {"--noout", "--schema", JUNIT_SCHEMA, report});
    EXPECT_EQ(valid.exit_code, 0) << valid.output;
    Ran value = run(XMLLINT, {"--xpath", expression, report});
    EXPECT_EQ(value.exit_code, 0) << value.output;
    if (value.output.ends_with('\n')) {
        value.output.pop_back();
    }
    return value.output;
}

constexpr const char* junit_properties = "/testsuites/testsuite/properties/";

// The tool property of a JUnit report.
std::string junit_tool(const fs::path& report) {
    return junit_value(
        report, std::string("string(") + junit_properties + "property[@name='tool']/@value)");
}

// Python's json module reading every line of a JSON report; prints the requested field.
std::string json_field(const fs::path& report, const std::string& expression) {
    const std::string script = R"(
import json, sys
events = [json.loads(line) for line in open(sys.argv[1], encoding="utf-8")]
started = events[0]
assert started["event"] == "suite_started", started
finished = [e for e in events if e["event"] == "test_finished"]
sys.stdout.buffer.write(()" + expression +
                               R"().encode("utf-8"))
)";
    const Ran read = run(PYTHON, {"-c", script, report});
    EXPECT_EQ(read.exit_code, 0) << read.output;
    return read.output;
}

std::string json_tool(const fs::path& report) {
    return json_field(report, R"(started["properties"]["tool"])");
}

// Both machine reports of `suite` run with `args`; each must name `tool`.
void expect_reports_name(const fs::path& suite, const std::string& tool,
                         const std::vector<std::string>& args,
                         const std::vector<std::pair<std::string, std::string>>& env = {}) {
    const foundation::TempDir reports = testsupport::make_temp_dir("suite_report");
    const fs::path xml = reports.path() / "report.xml";
    const fs::path jsonl = reports.path() / "report.jsonl";
    write_report(suite, "junit", xml, args, env);
    write_report(suite, "json", jsonl, args, env);
    EXPECT_EQ(junit_tool(xml), tool) << read_file(xml);
    EXPECT_EQ(json_tool(jsonl), tool) << read_file(jsonl);
}

TEST(ToolProperty, TheRealSuitesReportsNameItsTool) {
    expect_reports_name(REAL_SUITE, TERRAKILN_EXECUTABLE, {"--exact", reject_test});
    expect_reports_name(SUITE_WITH_FAKE_TOOL, FAKE_TOOL, {"--exact", accept_test},
                        {{"FAKE_BAKE_CASE", "good"}});
}

// The fenced block of `language` in the contract page, with `{tool path}` filled in.
std::string contract_snippet(const std::string& language, const std::string& tool) {
    const std::string page =
        read_file(fs::path(PROJECT_SOURCE_DIR) / "terrakiln_preflight/README.md");
    const std::string fence = "```" + language + "\n";
    const std::size_t start = page.find(fence);
    if (start == std::string::npos) {
        throw std::runtime_error("the contract has no " + language + " block");
    }
    const std::size_t body = start + fence.size();
    std::string snippet = page.substr(body, page.find("```", body) - body);
    const std::string placeholder = "{tool path}";
    snippet.replace(snippet.find(placeholder), placeholder.size(), tool);
    return snippet;
}

// The contract shows the reports' tool property as the bytes the suite writes.
TEST(ToolProperty, TheContractsSnippetsAreTheReportsBytes) {
    const foundation::TempDir reports = testsupport::make_temp_dir("suite_report");
    const fs::path xml = reports.path() / "report.xml";
    const fs::path jsonl = reports.path() / "report.jsonl";
    const std::vector<std::pair<std::string, std::string>> env{{"FAKE_BAKE_CASE", "good"}};
    write_report(SUITE_WITH_FAKE_TOOL, "junit", xml, {"--exact", accept_test}, env);
    write_report(SUITE_WITH_FAKE_TOOL, "json", jsonl, {"--exact", accept_test}, env);
    const std::string junit = read_file(xml);
    const std::size_t suite_tag = junit.find("<testsuite ");
    ASSERT_NE(suite_tag, std::string::npos) << junit;
    const std::size_t after_tag = junit.find(">\n", suite_tag) + 2;
    EXPECT_EQ(junit.substr(after_tag).find(contract_snippet("xml", FAKE_TOOL)), 0U) << junit;
    const std::string json = read_file(jsonl);
    const std::string first_line = json.substr(0, json.find('\n') + 1);
    EXPECT_TRUE(first_line.ends_with(contract_snippet("json", FAKE_TOOL))) << json;
}

// A suite built with the sandbox names it, with the restrictions in force at this kernel, in both
// machine reports, beside the tool; one built without it names no sandbox.
TEST(SandboxProperty, OnlyASandboxedSuitesReportsNameTheSandboxAndWhatItRestricts) {
    const foundation::LandlockAbi abi = foundation::landlock_abi();
    const std::string expected_start =
        abi.error == 0 ? "landlock ABI " + std::to_string(abi.version) : "unavailable: ";
    const foundation::TempDir reports = testsupport::make_temp_dir("suite_report");
    const fs::path xml = reports.path() / "sandboxed.xml";
    const fs::path jsonl = reports.path() / "sandboxed.jsonl";
    write_report(SANDBOXED_SUITE, "junit", xml, {"--exact", reject_test});
    write_report(SANDBOXED_SUITE, "json", jsonl, {"--exact", reject_test});
    const std::string junit_sandbox = junit_value(
        xml, std::string("string(") + junit_properties + "property[@name='sandbox']/@value)");
    EXPECT_TRUE(junit_sandbox.starts_with(expected_start)) << read_file(xml);
    if (abi.error == 0) {
        EXPECT_NE(junit_sandbox.find(": writes only beneath the workspace and to /dev/null"),
                  std::string::npos)
            << junit_sandbox;
    }
    if (abi.error == 0 && abi.version >= 5) {
        EXPECT_NE(junit_sandbox.find("; device ioctls refused outside the workspace and /dev/null"),
                  std::string::npos)
            << junit_sandbox;
    }
    EXPECT_EQ(junit_tool(xml), TERRAKILN_EXECUTABLE) << read_file(xml);
    EXPECT_EQ(json_field(jsonl, R"(started["properties"]["sandbox"])"), junit_sandbox)
        << read_file(jsonl);
    EXPECT_EQ(json_tool(jsonl), TERRAKILN_EXECUTABLE) << read_file(jsonl);

    const fs::path free_xml = reports.path() / "free.xml";
    const fs::path free_jsonl = reports.path() / "free.jsonl";
    write_report(REAL_SUITE, "junit", free_xml, {"--exact", reject_test});
    write_report(REAL_SUITE, "json", free_jsonl, {"--exact", reject_test});
    EXPECT_EQ(junit_value(free_xml, std::string("count(") + junit_properties + "property)"), "1")
        << read_file(free_xml);
    EXPECT_EQ(json_field(free_jsonl, R"(str(sorted(started["properties"])))"), "['tool']")
        << read_file(free_jsonl);
}

// An installed suite in a directory whose name holds markup, a quote and bytes that are not
// UTF-8, run through a link placed beside another "terrakiln": it judges, and names, the tool
// beside its real file.
TEST(ToolProperty, AnInstalledSuiteRunThroughALinkNamesTheToolBesideItsRealFile) {
    const foundation::TempDir root = testsupport::make_temp_dir("suite_report");
    const std::string odd_name = "a&b \"q\" <t> \xC3\xA9\xFF";
    const fs::path installed = root.path() / odd_name;
    const fs::path elsewhere = root.path() / "elsewhere";
    fs::create_directories(installed);
    fs::create_directories(elsewhere);
    fs::copy_file(INSTALLED_SUITE, installed / "terrakiln_preflight");
    fs::copy_file(FAKE_TOOL, installed / "terrakiln");
    {
        std::ofstream other(elsewhere / "terrakiln");
        other << "#!/bin/sh\nexit 3\n";
    }
    fs::permissions(elsewhere / "terrakiln", fs::perms::owner_all);
    fs::create_symlink(installed / "terrakiln_preflight", elsewhere / "terrakiln_preflight");

    std::string as_read = (installed / "terrakiln").string();
    as_read.replace(as_read.find('\xFF'), 1, "\xEF\xBF\xBD");  // U+FFFD, as every report text
    expect_reports_name(elsewhere / "terrakiln_preflight", as_read, {"--exact", accept_test},
                        {{"FAKE_BAKE_CASE", "good"}});
    // The verdict is the installed tool's: the one beside the link would fail the test.
    const foundation::TempDir workspaces = testsupport::make_temp_dir("suite_report");
    const Ran ran = run(elsewhere / "terrakiln_preflight", {"--exact", accept_test},
                        {{"FAKE_BAKE_CASE", "good"}, {"TMPDIR", workspaces.path()}});
    EXPECT_EQ(ran.exit_code, 0) << ran.output;
}

TEST(ToolProperty, TheConsoleReportDoesNotNameIt) {
    const foundation::TempDir workspaces = testsupport::make_temp_dir("suite_report");
    const Ran ran = run(SUITE_WITH_FAKE_TOOL, {"--exact", reject_test},
                        {{"FAKE_BAKE_CASE", "refuses"}, {"TMPDIR", workspaces.path()}});
    EXPECT_EQ(ran.exit_code, 0) << ran.output;
    EXPECT_EQ(ran.output.find(FAKE_TOOL), std::string::npos) << ran.output;
    EXPECT_EQ(ran.output.find("tool"), std::string::npos) << ran.output;
}

// Checks of the acceptance test, made to fail one at a time by fake tools: each notice names the
// line of its own check, found in the source text, relative to the repository root; also where
// the check is a helper's (the sidecar read, the sidecar entries), which is placed at its call.
TEST(FailureLocation, EachFailedCheckIsLocatedAtItsOwnCall) {
    struct Check {
        const char* fake;
        const char* call;  // the check's text from the start of its call
    };
    const std::vector<Check> checks{
        {"exit1_with_outputs", R"(testrun::fail("expected exit 0; status=)"},
        {"no_outputs", R"(testrun::fail("expected JSONL at ")"},
        {"sidecar_invalid_utf8", "read_sidecar(sidecar_path)"},
        {"region_missing", "check_sidecar_contains(sidecar, contract::region_entry)"},
        {"mode_and_generator_missing",
         "check_sidecar_contains(sidecar, contract::bake_mode_entry)"},
    };
    std::vector<std::string> sites;
    for (const Check& check : checks) {
        const std::string site =
            testrun::testing::check_site(PROJECT_SOURCE_DIR, scenarios_file, check.call);
        ASSERT_FALSE(site.empty()) << "not found once in the scenarios: " << check.call;
        sites.push_back(site);
        const std::string at_line = "\nat " + site + "\nre-run just this test with: ";

        const foundation::TempDir workspaces = testsupport::make_temp_dir("suite_report");
        const Ran console = run(SUITE_WITH_FAKE_TOOL, {"--exact", accept_test},
                                {{"FAKE_BAKE_CASE", check.fake}, {"TMPDIR", workspaces.path()}});
        EXPECT_EQ(console.exit_code, 101) << console.output;
        EXPECT_NE(console.output.find(at_line), std::string::npos)
            << check.fake << ": expected" << at_line << "\n--- report ---\n"
            << console.output;
        EXPECT_EQ(console.output.find(std::string("at ") + PROJECT_SOURCE_DIR), std::string::npos)
            << "an absolute source path leaked:\n"
            << console.output;

        // The JSON report's copy of the notice says the same.
        const foundation::TempDir reports = testsupport::make_temp_dir("suite_report");
        const fs::path jsonl = reports.path() / "report.jsonl";
        write_report(SUITE_WITH_FAKE_TOOL, "json", jsonl, {"--exact", accept_test},
                     {{"FAKE_BAKE_CASE", check.fake}});
        EXPECT_NE(json_field(jsonl, R"(finished[0]["output"])").find(at_line), std::string::npos)
            << read_file(jsonl);
    }
    ASSERT_EQ(sites.size(), checks.size());
    EXPECT_EQ(std::set<std::string>(sites.begin(), sites.end()).size(), sites.size())
        << "two checks share a place";
}

}  // namespace
}  // namespace suite_report
