// The programs that write timing inputs read their whole command line before they write
// anything: a mistyped one leaves no file or directory behind.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "terrakiln/tests/tool_run.hpp"
#include "testsupport/child_run.hpp"
#include "testsupport/temp_dir.hpp"

namespace terrakiln::testing {
namespace {

struct MakerCase {
    std::vector<std::string> args;  // "@" stands for the scratch directory
    int exit_code;
    const char* expected;  // in standard output for status 0, in standard error otherwise
};

void expect_refusals_write_nothing(const char* program, const std::vector<MakerCase>& cases) {
    for (const MakerCase& c : cases) {
        const foundation::TempDir scratch = testsupport::make_temp_dir("terrakiln-maker");
        testsupport::ChildLaunch launch{.program = program,
                                        .output = testsupport::ChildOutput::separate};
        std::string shown;
        for (const std::string& arg : c.args) {
            launch.args.push_back(arg == "@" ? (scratch.path() / "d").string() : arg);
            shown += " " + arg;
        }
        const testsupport::ChildOutcome run = testsupport::run_child_or_throw(launch);
        EXPECT_EQ(run.exit_code(), c.exit_code) << program << shown << "\n" << run.errors;
        EXPECT_NE((c.exit_code == 0 ? run.output : run.errors).find(c.expected), std::string::npos)
            << program << shown << "\nout: " << run.output << "\nerr: " << run.errors;
        EXPECT_EQ(list_dir(scratch.path()), std::vector<std::string>{}) << program << shown;
    }
}

TEST(InputMakerTool, BenchDatsChecksItsArgumentsBeforeWriting) {
    expect_refusals_write_nothing(TERRAKILN_MAKE_BENCH_DATS,
                                  {{{"--help"}, 0, "usage: terrakiln_make_bench_dats"},
                                   {{"@", "-h"}, 0, "usage: terrakiln_make_bench_dats"},
                                   {{}, 2, "missing arguments"},
                                   {{"--side", "@"}, 2, "unknown option '--side'"},
                                   {{"@", "4", "5"}, 2, "unexpected argument '5'"},
                                   {{"@", "0"}, 2, "SIDE must be a number in 1..256"},
                                   {{"@", "257"}, 2, "SIDE must be"},
                                   {{"@", "12x"}, 2, "SIDE must be"},
                                   {{"@", "-1"}, 2, "unknown option '-1'"}});
}

TEST(InputMakerTool, ADashedNameIsAnOutputDirectoryAfterDoubleDash) {
    const foundation::TempDir scratch = testsupport::make_temp_dir("terrakiln-maker");
    const auto out = scratch.path() / "--help";
    const testsupport::ChildOutcome run = testsupport::run_child_or_throw(
        {.program = TERRAKILN_MAKE_BENCH_DATS, .args = {"--", out.string(), "1"}});
    EXPECT_EQ(run.exit_code(), 0) << run.output;
    EXPECT_EQ(list_dir(out),
              (std::vector<std::string>{"client_cell_1.dat", "client_local_English.dat",
                                        "client_portal.dat"}));
}

#ifdef BENCH_MAKE_LARGE_INPUT
TEST(InputMakerTool, LargeInputChecksItsArgumentsBeforeWriting) {
    expect_refusals_write_nothing(BENCH_MAKE_LARGE_INPUT,
                                  {{{"--help"}, 0, "PAYLOAD [alternating]"},
                                   {{"@"}, 2, "missing arguments"},
                                   {{"--size=4G", "@"}, 2, "unknown option '--size=4G'"},
                                   {{"@", "1M", "x"}, 2, "unexpected argument 'x'"},
                                   {{"@", "1M", "alternating", "x"}, 2, "unexpected argument 'x'"},
                                   {{"@", "4G", "alternating"}, 2, "PAYLOAD 4G: "},
                                   {{"@", "1139"}, 2, "PAYLOAD must be at least 1140"},
                                   {{"@", "4G"}, 2, "PAYLOAD 4G: "},
                                   {{"@", "12Q"}, 2, "not a byte count"}});
}
#endif

}  // namespace
}  // namespace terrakiln::testing
