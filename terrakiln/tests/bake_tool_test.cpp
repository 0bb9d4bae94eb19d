// The built tool end to end on sound inputs: what it writes, byte for byte.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "terrakiln/tests/tool_fixture.hpp"

namespace terrakiln::testing {
namespace {

// The sidecar of a bake of `landblocks` (as the sidecar lists them) into `out`: the entry lines,
// then each scenery file's digest as sha256sum(1) writes it, hashed here from the file in `out`.
std::string expected_sidecar(const Workspace& ws, const std::string& landblocks,
                             const std::filesystem::path& out = {}) {
    std::string text =
        "client_portal.dat\t" + sha256sum(ws.dats / "client_portal.dat") + "\n" +
        "client_cell_1.dat\t" + sha256sum(ws.dats / "client_cell_1.dat") + "\n" +
        "client_local_English.dat\t" + sha256sum(ws.dats / "client_local_English.dat") + "\n" +
        "region-did\t0x13000000\nbake-mode\tace-compat\ngenerator\tterrakiln-cli/0.1.0\n" +
        "landblocks\t" + landblocks + "\n";
    for (std::size_t start = 0; start < landblocks.size(); start += 7) {
        const std::string name = landblocks.substr(start, 6) + ".scenery.jsonl";
        text += sha256sum((out.empty() ? ws.out : out) / name) + "  " + name + "\n";
    }
    return text;
}

TEST(BakeTool, CleanInputsGiveTheSceneryAndASidecarOfTheirDigests) {
    const Workspace ws(clean_set());
    const ToolRun run = run_tool(ws.bake_args());
    // An ASSERT, since the checks below read files that exist only after a successful run.
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(list_dir(ws.out),
              (std::vector<std::string>{"0xA9B4.scenery.jsonl", "bake-source.sha256"}));
    EXPECT_EQ(read_text(ws.out / "bake-source.sha256"), expected_sidecar(ws, "0xA9B4"));
    const auto lines = lines_of(read_text(ws.out / "0xA9B4.scenery.jsonl"));
    // One header line and 9 x 9 = 81 vertex lines.
    ASSERT_EQ(lines.size(), 82U);
    EXPECT_EQ(lines[0],
              R"({"landblock":"0xA9B4","region":"0x13000000","mode":"ace-compat","vertices":81})");
    EXPECT_EQ(lines[1], R"({"x":0,"y":0,"terrain":0,"height_index":0,"height":0})");
    EXPECT_EQ(lines[81], R"({"x":8,"y":8,"terrain":0,"height_index":0,"height":0})");
}

// Archives of some megabytes are hashed on a thread of their own while they are read; small ones
// (every other test here) once they are read. Both must give the digest of the whole file.
TEST(BakeTool, ALargeArchiveIsHashedWhileItIsRead) {
    DatSet set = clean_set();
    // 9 << 20 is 9,437,184 bytes, which makes the portal the large archive. The cell and local
    // archives stay as clean_set made them, so one sidecar checks both ways of hashing.
    set.portal = build_dat({BuildRecord{kRegion, region_payload({}, std::size_t{9} << 20U)}});
    const Workspace ws(set);
    const ToolRun run = run_tool(ws.bake_args());
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(read_text(ws.out / "bake-source.sha256"), expected_sidecar(ws, "0xA9B4"));
}

TEST(BakeTool, EveryVertexCarriesItsTerrainAndTheRegionHeightOfItsIndex) {
    // Distinct terrain words, height bytes and heights, so that any mix-up of vertex order, of
    // the x/y split, of byte order or of the table lookup changes some line.
    HeightValues heights{};
    for (std::size_t i = 0; i < heights.size(); ++i) {
        // Index 0 gives -20, index 40 gives 0 and index 199 gives 79.5.
        heights[i] = static_cast<float>(i) * 0.5F - 20.0F;
    }
    // Four values that are awkward to print: an inexact decimal, negative zero, a small number
    // that needs an exponent and the largest finite float. They sit at 200 to 203, the indices
    // that the first four vertices use.
    heights[200] = 0.1F;
    heights[201] = -0.0F;
    heights[202] = 1e-7F;
    heights[203] = 3.4028235e38F;
    // Spelled by hand because std::to_string prints six fixed decimals and would turn 1e-7 into
    // 0.000000. The key is the table index, not the vertex number.
    const std::map<std::size_t, std::string> spelled = {
        {200, "0.1"}, {201, "-0"}, {202, "1e-07"}, {203, "3.4028235e+38"}};
    auto terrain = [](std::size_t k) {
        // The high byte is k + 1 and the low byte 2 * (k + 1), at most 160 for k = 79, so nothing
        // carries and the two bytes always differ: a byte swap changes every one of these words.
        // Vertex 80 takes the 16-bit maximum instead.
        return static_cast<std::uint16_t>(k == 80 ? 0xFFFF : 0x0102 * (k + 1));
    };
    auto index = [](std::size_t k) {
        // Vertices 0 to 3 get 200 to 203; from there 3k + 1 runs from 13 at k = 4 to 241 at k =
        // 80, within a byte. Index 202 comes up twice, at k = 2 and at k = 67, so both vertices
        // expect 1e-07.
        return static_cast<std::uint8_t>(k < 4 ? 200 + k : 3 * k + 1);
    };
    DatSet set = clean_set();
    set.portal = build_dat({{kRegion, region_payload(heights)}});
    set.cell = build_dat({{landblock_id(0x1F2E), landblock_payload(0x1F2E, terrain, index)}});
    const Workspace ws(set);
    // The id is passed in lower case, while the file name and the header line are expected in
    // upper case.
    const ToolRun run = run_tool(ws.bake_args("0x1f2e"));
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const auto lines = lines_of(read_text(ws.out / "0x1F2E.scenery.jsonl"));
    ASSERT_EQ(lines.size(), 82U);
    EXPECT_EQ(lines[0],
              R"({"landblock":"0x1F2E","region":"0x13000000","mode":"ace-compat","vertices":81})");
    for (std::size_t k = 0; k < 81; ++k) {
        const std::size_t i = index(k);
        // Table entries below 200 are multiples of 0.5 from -20: exact, so their shortest form
        // is plain decimal.
        const double value = static_cast<double>(i) * 0.5 - 20.0;
        // to_string always leaves six decimals, so trailing zeros go first and then a bare point:
        // index 13 gives "-6.500000" only if the table changed; as filled it gives "-13.500000"
        // and then "-13.5", and index 40 gives "0.000000", "0." and then "0".
        std::string height = spelled.contains(i) ? spelled.at(i) : std::to_string(value);
        if (!spelled.contains(i)) {
            height.erase(height.find_last_not_of('0') + 1);
            if (height.back() == '.') {
                height.pop_back();
            }
        }
        // Vertices are listed with y running fastest: k = 9 is x 1, y 0. The k + 1 skips the
        // header line.
        EXPECT_EQ(lines[k + 1], R"({"x":)" + std::to_string(k / 9) + R"(,"y":)" +
                                    std::to_string(k % 9) + R"(,"terrain":)" +
                                    std::to_string(terrain(k)) + R"(,"height_index":)" +
                                    std::to_string(i) + R"(,"height":)" + height + "}")
            << "vertex " << k;
    }
}

TEST(BakeTool, AllBakesEveryLandblockRecordAndAListBakesEachIdOnce) {
    // The cell archive's own ids with 0xFF in the second byte are ordinary landblocks, and its
    // records that are not landblocks (low word other than 0xFFFF) are not baked.
    DatSet set = clean_set();
    std::vector<BuildRecord> cell;
    for (const std::uint16_t landblock :
         std::vector<std::uint16_t>{0x0000, 0x0102, 0xA9FF, 0xFEFE}) {
        cell.push_back({landblock_id(landblock), landblock_payload(landblock)});
    }
    cell.push_back({0x01FF0001, bytes_of("not a landblock")});
    cell.push_back({0xA9FF0100, bytes_of("an environment cell")});
    set.cell = build_dat(std::move(cell), {1024, 2});
    const Workspace ws(set);

    const ToolRun all = run_tool(ws.bake_args("all"));
    ASSERT_EQ(all.exit_code, 0) << all.err;
    EXPECT_EQ(list_dir(ws.out),
              (std::vector<std::string>{"0x0000.scenery.jsonl", "0x0102.scenery.jsonl",
                                        "0xA9FF.scenery.jsonl", "0xFEFE.scenery.jsonl",
                                        "bake-source.sha256"}));
    EXPECT_EQ(read_text(ws.out / "bake-source.sha256"),
              expected_sidecar(ws, "0x0000,0x0102,0xA9FF,0xFEFE"));

    const auto listed_out = ws.scratch.path() / "listed";
    const ToolRun listed = run_tool({"--dat-dir", ws.dats.string(), "--landblocks",
                                     "0xfefe,0x0000,0xFEFE,0xfEfE", "--out", listed_out.string()});
    ASSERT_EQ(listed.exit_code, 0) << listed.err;
    EXPECT_EQ(list_dir(listed_out),
              (std::vector<std::string>{"0x0000.scenery.jsonl", "0xFEFE.scenery.jsonl",
                                        "bake-source.sha256"}));
    EXPECT_EQ(read_text(listed_out / "bake-source.sha256"),
              expected_sidecar(ws, "0x0000,0xFEFE", listed_out));
}

// An empty selection is a success, not an error: the exit status is 0 and the sidecar, with an
// empty landblocks value, is the only file.
TEST(BakeTool, AllOverAnArchiveWithoutLandblocksBakesNothingButSaysSo) {
    DatSet set = clean_set();
    set.cell = build_dat({});
    const Workspace ws(set);
    const ToolRun run = run_tool(ws.bake_args("all"));
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(list_dir(ws.out), std::vector<std::string>{"bake-source.sha256"});
    EXPECT_EQ(read_text(ws.out / "bake-source.sha256"), expected_sidecar(ws, ""));
}

TEST(BakeTool, ManyLandblocksAreAllWrittenWithNoTemporaryLeft) {
    std::vector<std::uint16_t> landblocks;
    for (unsigned i = 0; i < 300; ++i) {
        // The largest id is 299 * 211 = 63089, below 65536, so the cast never wraps and all 300
        // ids are distinct.
        landblocks.push_back(static_cast<std::uint16_t>(i * 211));
    }
    const Workspace ws(clean_set(landblocks));
    const ToolRun run = run_tool(ws.bake_args("all"));
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const auto names = list_dir(ws.out);
    // 300 scenery files and the sidecar; a temporary file left behind would raise the count.
    ASSERT_EQ(names.size(), 301U);
    std::sort(landblocks.begin(), landblocks.end());
    std::string listed;
    for (const std::uint16_t landblock : landblocks) {
        // "0x" and four hex digits take six characters plus the terminator, which fits in eight.
        std::array<char, 8> spelled{};
        std::snprintf(spelled.data(), spelled.size(), "0x%04X", landblock);
        const std::string name = spelled.data();
        listed += listed.empty() ? name : "," + name;
        const auto lines = lines_of(read_text(ws.out / (name + ".scenery.jsonl")));
        ASSERT_EQ(lines.size(), 82U) << name;
        EXPECT_TRUE(lines[0].starts_with(R"({"landblock":")" + name + '"')) << lines[0];
    }
    EXPECT_EQ(read_text(ws.out / "bake-source.sha256"), expected_sidecar(ws, listed));
}

TEST(BakeTool, ABakeIntoAnEarlierOutputReplacesItsFilesAndKeepsOthers) {
    const Workspace ws(clean_set());
    std::filesystem::create_directory(ws.out);
    write_text(ws.out / "0xA9B4.scenery.jsonl", "stale\n");
    write_text(ws.out / "bake-source.sha256", "stale\n");
    write_text(ws.out / "notes.txt", "mine\n");
    const ToolRun run = run_tool(ws.bake_args());
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "");  // nothing of an earlier bake was kept
    EXPECT_EQ(list_dir(ws.out), (std::vector<std::string>{"0xA9B4.scenery.jsonl",
                                                          "bake-source.sha256", "notes.txt"}));
    EXPECT_EQ(lines_of(read_text(ws.out / "0xA9B4.scenery.jsonl")).size(), 82U);
    EXPECT_EQ(read_text(ws.out / "bake-source.sha256"), expected_sidecar(ws, "0xA9B4"));
    EXPECT_EQ(read_text(ws.out / "notes.txt"), "mine\n");
}

TEST(BakeTool, AReBakeOfFewerLandblocksKeepsTheEarlierFilesSaysSoAndVouchesOnlyForItsOwn) {
    const Workspace ws(clean_set({0x0001, 0x0002, 0xA9B4}));
    ASSERT_EQ(run_tool(ws.bake_args("all")).exit_code, 0);
    // Look-alikes that are no scenery file of the tool's: never counted, never touched.
    write_text(ws.out / "0xa9b4.scenery.jsonl", "mine\n");
    write_text(ws.out / "0x00001.scenery.jsonl", "mine\n");
    const Snapshot before = snapshot(ws.out);

    const ToolRun run = run_tool(ws.bake_args("0xA9B4"));
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "terrakiln: kept 2 scenery files of earlier bakes in " +
                           in_quotes(ws.out.string()) +
                           "; bake-source.sha256 lists only the 1 landblock baked now\n");
    Snapshot after = snapshot(ws.out);
    EXPECT_EQ(after.at("bake-source.sha256"), expected_sidecar(ws, "0xA9B4"));
    after.erase("bake-source.sha256");
    Snapshot kept = before;
    kept.erase("bake-source.sha256");
    EXPECT_EQ(after, kept);  // the earlier files byte for byte, 0xA9B4 baked the same again
}

// Which file each scenery file of `out` is, and when it was last written.
std::map<std::string, std::pair<ino_t, std::int64_t>> file_ids(const std::filesystem::path& out) {
    std::map<std::string, std::pair<ino_t, std::int64_t>> ids;
    for (const std::string& name : list_dir(out)) {
        struct stat info {};
        if (name.ends_with(".scenery.jsonl") && ::lstat((out / name).c_str(), &info) == 0) {
            ids[name] = {info.st_ino,
                         std::int64_t{info.st_mtim.tv_sec} * 1000000000 + info.st_mtim.tv_nsec};
        }
    }
    return ids;
}

void expect_verified(const Workspace& ws) {
    const ToolRun run =
        run_tool({"verify", "--dat-dir", ws.dats.string(), "--out", ws.out.string()});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "");
}

// A re-bake writes the scenery files whose bytes change and keeps the others (inode and
// modification time), the earlier sidecar's digest and the file on disk both agreeing; the
// sidecar is replaced whatever happens.
TEST(BakeTool, AReBakeWritesOnlyTheSceneryFilesThatChange) {
    const std::vector<std::uint16_t> ids = {0x0001, 0x0002, 0xA9B4};
    DatSet set = clean_set(ids);
    const Workspace ws(set);
    const std::string listed = "0x0001,0x0002,0xA9B4";
    ASSERT_EQ(run_tool(ws.bake_args(listed)).exit_code, 0);
    const auto first = file_ids(ws.out);
    ASSERT_EQ(first.size(), 3U);

    // Unchanged inputs: no scenery file is written.
    const ToolRun unchanged = run_tool(ws.bake_args(listed));
    ASSERT_EQ(unchanged.exit_code, 0) << unchanged.err;
    EXPECT_EQ(unchanged.err, "");
    EXPECT_EQ(file_ids(ws.out), first);
    EXPECT_EQ(read_text(ws.out / "bake-source.sha256"), expected_sidecar(ws, listed));
    expect_verified(ws);

    // One landblock's record changes: its file alone is written.
    set.cell = build_dat(
        {{landblock_id(0x0001), landblock_payload(0x0001)},
         {landblock_id(0x0002),
          landblock_payload(0x0002, [](std::size_t k) { return static_cast<std::uint16_t>(k); })},
         {landblock_id(0xA9B4), landblock_payload(0xA9B4)}});
    set.write(ws.dats);
    const ToolRun one_changed = run_tool(ws.bake_args(listed));
    ASSERT_EQ(one_changed.exit_code, 0) << one_changed.err;
    auto second = file_ids(ws.out);
    EXPECT_NE(second.at("0x0002.scenery.jsonl").first, first.at("0x0002.scenery.jsonl").first);
    EXPECT_EQ(second.at("0x0001.scenery.jsonl"), first.at("0x0001.scenery.jsonl"));
    EXPECT_EQ(second.at("0xA9B4.scenery.jsonl"), first.at("0xA9B4.scenery.jsonl"));
    EXPECT_NE(read_text(ws.out / "0x0002.scenery.jsonl").find(R"("terrain":80,)"),
              std::string::npos);
    expect_verified(ws);

    // A file changed in the output since, its recorded digest still the new bytes': the file
    // on disk, hashed again, decides, and it is written anew.
    write_text(ws.out / "0x0001.scenery.jsonl", "changed by hand\n");
    second = file_ids(ws.out);
    const ToolRun repaired = run_tool(ws.bake_args(listed));
    ASSERT_EQ(repaired.exit_code, 0) << repaired.err;
    const auto third = file_ids(ws.out);
    EXPECT_NE(third.at("0x0001.scenery.jsonl").first, second.at("0x0001.scenery.jsonl").first);
    EXPECT_EQ(third.at("0x0002.scenery.jsonl"), second.at("0x0002.scenery.jsonl"));
    EXPECT_EQ(third.at("0xA9B4.scenery.jsonl"), second.at("0xA9B4.scenery.jsonl"));
    expect_verified(ws);
}

// The examples of a bake in terrakiln(1), as the page is installed, are what the tool writes for
// the archives the page cites (the suite's clean inputs): a second bake tool is written from them.
std::vector<std::string> manual_page_examples() {
    std::vector<std::string> examples;
    std::optional<std::string> example;
    for (std::string line : lines_of(read_text(TERRAKILN_MANUAL_PAGE))) {
        if (line == ".EX") {
            example.emplace();
            continue;
        }
        if (line == ".EE") {
            examples.push_back(*example);
            example.reset();
            continue;
        }
        if (!example) {
            continue;
        }
        for (const auto& [escape, text] :
             {std::pair<std::string, std::string>{"\\-", "-"}, {"\\(aq", "'"}, {"\\&", ""}}) {
            for (auto at = line.find(escape); at != std::string::npos;
                 at = line.find(escape, at + text.size())) {
                line.replace(at, escape.size(), text);
            }
        }
        *example += line + '\n';
    }
    return examples;
}

TEST(BakeTool, TheManualPageShowsTheSidecarAndSceneryFileABakeWrites) {
    const Workspace ws(clean_set());
    const ToolRun run = run_tool(ws.bake_args());
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::vector<std::string> examples = manual_page_examples();
    const auto example = [&examples](const std::string& start) {
        const auto found = std::find_if(examples.begin(), examples.end(),
                                        [&](const std::string& e) { return e.starts_with(start); });
        return found != examples.end() ? *found : "no example starting " + start;
    };
    EXPECT_EQ(example("client_portal.dat\t"), read_text(ws.out / "bake-source.sha256"));

    // The scenery example cuts the vertex lines between the second and the last.
    const auto shown = lines_of(example("{\"landblock\""));
    const auto written = lines_of(read_text(ws.out / "0xA9B4.scenery.jsonl"));
    ASSERT_EQ(shown.size(), 5U) << example("{\"landblock\"");
    ASSERT_EQ(written.size(), 82U);
    EXPECT_EQ(shown,
              (std::vector<std::string>{written[0], written[1], written[2], "...", written[81]}));
}

TEST(BakeTool, HelpVersionAndRefusedCommandLines) {
    const ToolRun version = run_tool({"--version"});
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.out, "terrakiln-cli/0.1.0\n");
    const ToolRun help = run_tool({"--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.out.find("Exit status:"), std::string::npos) << help.out;

    const Workspace ws(clean_set());
    // No arguments at all, an id with a stray character after its four digits, an unknown mode,
    // and an option whose value is missing.
    for (const auto& args :
         {std::vector<std::string>{},
          {"--dat-dir", ws.dats.string(), "--landblocks", "0xA9B4Z", "--out", ws.out.string()},
          {"--dat-dir", ws.dats.string(), "--landblocks", "0xA9B4", "--out", ws.out.string(),
           "--mode", "x"},
          {"--dat-dir", ws.dats.string(), "--landblocks", "0xA9B4", "--out"}}) {
        // Each refusal must leave standard output empty, explain itself on standard error with a
        // pointer to --help, and come before the output directory is created. One workspace serves
        // all four runs because none may leave anything in it.
        const ToolRun run = run_tool(args);
        EXPECT_EQ(run.exit_code, 2) << run.err;
        EXPECT_NE(run.err.find("terrakiln: "), std::string::npos);
        EXPECT_NE(run.err.find("--help"), std::string::npos);
        EXPECT_EQ(run.out, "");
        EXPECT_FALSE(std::filesystem::exists(ws.out));
    }
}

}  // namespace
}  // namespace terrakiln::testing
