// The programs that write timing inputs read their whole command line before they write
// anything: a mistyped one leaves no file or directory behind.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "terrakiln/tests/tool_run.hpp"
#include "testsupport/child_run.hpp"
#include "testsupport/temp_dir.hpp"

namespace terrakiln::testing {
namespace {

// Runs the programs that write inputs as child processes and judges them by exit status, printed
// text and the files they leave. Rows of MakerCase go through expect_refusals_write_nothing, which
// gives each row its own scratch directory and wants it still empty afterwards. The tests of
// shaped archives go through make_and_bake instead: it runs the maker, then the bake tool over
// what the maker wrote, and gathers both results in a ShapedBake. The shapes are compared with one
// in-order bake, so a different block layout must show in the cell archive and not in the scenery.
struct MakerCase {
    std::vector<std::string> args;  // "@" stands for the scratch directory
    int exit_code;
    const char* expected;  // in standard output for status 0, in standard error otherwise
};

// Covers the help requests of status 0 as well as the refusals of status 2: neither may write. The
// scratch directory is made anew for each case, so a leftover from one row cannot be blamed on the
// next.
void expect_refusals_write_nothing(const char* program, const std::vector<MakerCase>& cases) {
    for (const MakerCase& c : cases) {
        const foundation::TempDir scratch = testsupport::make_temp_dir("terrakiln-maker");
        testsupport::ChildLaunch launch{.program = program,
                                        .output = testsupport::ChildOutput::separate};
        std::string shown;
        for (const std::string& arg : c.args) {
            // The child "d" is not created here, so a program that so much as makes its output
            // directory shows up in the listing below.
            launch.args.push_back(arg == "@" ? (scratch.path() / "d").string() : arg);
            shown += " " + arg;
        }
        const testsupport::ChildOutcome run = testsupport::run_child_or_throw(launch);
        EXPECT_EQ(run.exit_code(), c.exit_code) << program << shown << "\n" << run.errors;
        // The stream is picked by the status the row expects, not by the one the run returned, so
        // usage text must arrive on standard output and a complaint on standard error.
        EXPECT_NE((c.exit_code == 0 ? run.output : run.errors).find(c.expected), std::string::npos)
            << program << shown << "\nout: " << run.output << "\nerr: " << run.errors;
        EXPECT_EQ(list_dir(scratch.path()), std::vector<std::string>{}) << program << shown;
    }
}

// SIDE is probed just outside both ends of its range, with 0 and 257, and with trailing text in
// "12x". A leading dash makes "-1" an option before it is looked at as a number, hence the
// different message. The "-h" row shows that help wins even after a positional argument.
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

// The counterpart of the "--help" row above: the path ends in a name with a dash and follows "--",
// so the program must write there. SIDE 1 is the lowest value of the accepted range.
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

// The limits are tried from just outside: 4 and 65537 around the block sizes 5..65536, and 4096M
// against a maximum of 4095M. Options are accepted before or after the positional arguments, so
// both places appear. The last row is well formed but too small: 2K leaves no room for a record
// once the directory is in.
TEST(InputMakerTool, ShapedDatsChecksItsArgumentsBeforeWriting) {
    expect_refusals_write_nothing(
        TERRAKILN_MAKE_SHAPED_DATS,
        {{{"--help"}, 0, "usage: terrakiln_make_shaped_dats"},
         {{"@", "in-order", "1M", "-h"}, 0, "deep-tree"},
         {{"@", "in-order"}, 2, "missing arguments"},
         {{"@", "in-order", "1M", "x"}, 2, "unexpected argument 'x'"},
         {{"--size", "@", "in-order", "1M"}, 2, "unknown option '--size'"},
         {{"@", "sideways", "1M"}, 2, "unknown shape 'sideways'"},
         {{"@", "random", "4096M"}, 2, "SIZE must be a byte count of at most 4095M"},
         {{"@", "random", "12Q"}, 2, "SIZE must be"},
         {{"@", "random", "1M", "--block-size"}, 2, "--block-size needs a number"},
         {{"--block-size", "4", "@", "random", "1M"},
          2,
          "--block-size must be a number in 5..65536"},
         {{"--block-size", "65537", "@", "random", "1M"}, 2, "--block-size must be"},
         {{"@", "in-order", "2K"}, 2, "holds no record beside the directory"}});
}

// What a bake of the maker's landblock leaves, or the tool's refusal.
struct ShapedBake {
    ToolRun run;
    // Stays empty when the bake is refused, since it is read only after exit status 0.
    std::string scenery;
    std::vector<std::string> baked;    // what the bake left in its output
    std::uintmax_t archive_bytes = 0;  // of the shaped archive
    std::string cell;
    std::uintmax_t portal_bytes = 0;
    std::uintmax_t local_bytes = 0;
};

// Expects args to end with the shape and the size, and so to hold at least two entries. The
// archives go to dir/dats and the bake to dir/out, so two calls must not share a dir.
ShapedBake make_and_bake(const std::filesystem::path& dir, const std::vector<std::string>& args) {
    std::vector<std::string> maker_args = args;
    // The output directory goes before the last two arguments, after any options: {"--block-size",
    // "256", "in-order", "512K"} becomes --block-size 256 DIR/dats in-order 512K.
    maker_args.insert(maker_args.begin() + static_cast<std::ptrdiff_t>(args.size() - 2),
                      (dir / "dats").string());
    const testsupport::ChildOutcome made = testsupport::run_child_or_throw(
        {.program = TERRAKILN_MAKE_SHAPED_DATS, .args = maker_args});
    EXPECT_EQ(made.exit_code(), 0) << made.output;
    ShapedBake bake;
    // Every landblock of the cell archive: the filler records must not be taken for any.
    bake.run = run_tool({"--dat-dir", (dir / "dats").string(), "--landblocks", "all", "--out",
                         (dir / "out").string()});
    if (bake.run.exit_code == 0) {
        bake.scenery = read_text(dir / "out" / "0xA9B4.scenery.jsonl");
    }
    bake.baked = list_dir(dir / "out");
    bake.cell = read_text(dir / "dats" / "client_cell_1.dat");
    bake.portal_bytes = std::filesystem::file_size(dir / "dats" / "client_portal.dat");
    bake.local_bytes = std::filesystem::file_size(dir / "dats" / "client_local_English.dat");
    // The size asked for applies to the portal archive in the problems shape and to the cell
    // archive in the others, so the file measured depends on the shape's name.
    const bool problems = args[args.size() - 2] == "problems";
    bake.archive_bytes = std::filesystem::file_size(
        dir / "dats" / (problems ? "client_portal.dat" : "client_cell_1.dat"));
    return bake;
}

TEST(InputMakerTool, EveryValidShapeBakesTheSameSceneryAndProblemsAreRefused) {
    for (const std::string block_size : {"256", "1024"}) {
        SCOPED_TRACE("block size " + block_size);
        const foundation::TempDir scratch = testsupport::make_temp_dir("terrakiln-shaped");
        const ShapedBake reference = make_and_bake(
            scratch.path() / "in-order", {"--block-size", block_size, "in-order", "512K"});
        ASSERT_EQ(reference.run.exit_code, 0) << reference.run.err;
        // Without this, a bake that wrote an empty scenery file for every shape would pass the
        // comparisons below.
        ASSERT_FALSE(reference.scenery.empty());
        const std::vector<std::vector<std::string>> shapes = {
            {"one-block", "512K"},       {"interleaved", "512K"}, {"random", "512K"},
            {"--all", "random", "512K"}, {"deep-tree", "512K"},   {"--all", "deep-tree", "512K"},
            {"binary-tree", "512K"}};
        const std::vector<std::string> one_landblock = {"0xA9B4.scenery.jsonl",
                                                        "bake-source.sha256"};
        EXPECT_EQ(reference.baked, one_landblock);
        std::map<std::string, std::string> cells;
        for (const std::vector<std::string>& shape : shapes) {
            const bool all = shape.front() == "--all";
            // The prefix keeps "random" and "--all random" apart. They would otherwise share a
            // scratch directory and a key in cells.
            const std::string name = (all ? "all-" : "") + shape[shape.size() - 2];
            SCOPED_TRACE(name);
            std::vector<std::string> args = {"--block-size", block_size};
            args.insert(args.end(), shape.begin(), shape.end());
            const ShapedBake bake = make_and_bake(scratch.path() / name, args);
            EXPECT_EQ(bake.run.exit_code, 0) << bake.run.err;
            EXPECT_EQ(bake.scenery, reference.scenery);
            EXPECT_EQ(bake.baked, one_landblock);
            // Guards the equality of the scenery: had the maker ignored the shape, the same
            // scenery would prove nothing.
            EXPECT_NE(bake.cell, reference.cell) << "laid out as the in-order shape";
            cells[name] = bake.cell;
            // About the size asked for: within a tenth of it, and each archive with --all.
            std::vector<std::uintmax_t> shaped = {bake.archive_bytes};
            if (all) {
                shaped.insert(shaped.end(), {bake.portal_bytes, bake.local_bytes});
            }
            for (const std::uintmax_t bytes : shaped) {
                // 512K is 524288 bytes, so the size must lie strictly between 471859 and 576716.
                EXPECT_GT(bytes, 512U * 1024 * 9 / 10);
                EXPECT_LT(bytes, 512U * 1024 * 11 / 10);
            }
            if (!all) {
                // Without --all only the cell archive is filled; the other two together stay below
                // 16384 bytes.
                EXPECT_LT(bake.portal_bytes + bake.local_bytes, 16U * 1024);
            }
        }
        // Both keys come from the runs without --all, as the others are stored under names that
        // begin with "all-".
        EXPECT_NE(cells["deep-tree"], cells["binary-tree"]) << "the deep tree is not a spine";
        const ShapedBake problems = make_and_bake(scratch.path() / "problems",
                                                  {"--block-size", block_size, "problems", "512K"});
        // Status 3 is the refusal by pre-flight, which shows that the maker's deliberate faults
        // reach the tool as bad input and not as a crash.
        EXPECT_EQ(problems.run.exit_code, 3) << problems.run.err;
        EXPECT_NE(problems.run.err.find("is modder-allocated"), std::string::npos)
            << problems.run.err;
        EXPECT_GT(problems.archive_bytes, 512U * 1024 * 9 / 10);
    }
}

TEST(InputMakerTool, MoreFillerRecordsThanLandblockIdsStillBakeOneLandblock) {
    // About 80,000 records at 256-byte blocks: past the first filler id that would end in 0xFFFF.
    const foundation::TempDir scratch = testsupport::make_temp_dir("terrakiln-shaped");
    // 24M holds 98304 blocks of 256 bytes, enough for more records than the 65536 values of a
    // 16-bit id half. A filler record taken for a landblock would add a file to the list checked
    // below.
    const ShapedBake bake =
        make_and_bake(scratch.path(), {"--block-size", "256", "one-block", "24M"});
    EXPECT_EQ(bake.run.exit_code, 0) << bake.run.err;
    EXPECT_EQ(bake.baked, (std::vector<std::string>{"0xA9B4.scenery.jsonl", "bake-source.sha256"}));
}

#ifdef BENCH_MAKE_LARGE_INPUT
// Built only where the macro names the program. 1139 is one below the smallest payload accepted,
// and 4G is refused with and without "alternating", so the second word does not lift the upper
// limit.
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
