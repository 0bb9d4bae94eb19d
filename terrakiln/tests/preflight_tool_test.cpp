// Pre-flight through the built tool: every malformed input is refused with exit status 3, a line
// per problem naming file and offset or record, and the output directory left exactly as it was.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "terrakiln/tests/tool_fixture.hpp"
#include "testsupport/temp_dir.hpp"

namespace terrakiln::testing {
namespace {

// Drives the built tool over archives that are each damaged in one chosen way and checks what it
// reports. A case edits a fresh, well-formed DatSet in memory, Workspace writes it to disk, an
// optional hook alters the written files, and the tool then runs twice, without and with an
// existing output directory. Standard error is searched for fragments that must and must not
// occur, and a snapshot of the output directory before and after must agree. Two further tests
// compare whole lines, to pin down the summary and the limit on listed problems.
struct Case {
    // Shown through SCOPED_TRACE when a check fails, so it should tell the cases apart.
    const char* name;
    // Gets a new clean set for each case, so an edit may change or replace an archive without
    // affecting later cases.
    std::function<void(DatSet&)> edit;
    std::vector<std::string> expected;  // fragments of stderr
    // Fragments that stderr must not hold, used to show that one fault does not bring on a
    // misleading second report or blame a sound record.
    std::vector<std::string> absent = {};
    // Value for the tool's landblock selection: one id, a comma-separated list, or "all". The
    // default is the landblock the clean set contains.
    std::string landblocks = "0xA9B4";
    // Runs once, after the archives are written and before the first run, for faults that bytes in
    // a DatSet cannot express, such as a missing file.
    std::function<void(const std::filesystem::path& dats)> after_write = {};
};

std::vector<Case> malformed_cases() {
    // The offsets below rest on the clean layout. Blocks are 1024 bytes, a 4-byte link and 1020
    // bytes of data. Block 0 holds the header, the 1716-byte root node takes the blocks at 1024
    // and 2048, and payloads start at 3072. The 1140-byte region needs two blocks, so the portal
    // is 5120 bytes long; the landblock needs one, so the cell archive is 4096. In set_entry_word,
    // word 1 is the record id, 2 the offset of its first block and 3 its length.
    return {
        // Container
        {"bad magic",
         [](DatSet& s) { s.portal.set_u32(kMagicField, 0x4254); },
         {"error: client_portal.dat: header magic at offset 320 is 0x00004254, expected "
          "0x00005442"}},
        {"block size that cannot hold a link and data",
         [](DatSet& s) { s.cell.set_u32(kBlockSizeField, 4); },
         {"error: client_cell_1.dat: header block size 4 leaves no room for data"}},
        {"block size zero",
         [](DatSet& s) { s.cell.set_u32(kBlockSizeField, 0); },
         {"error: client_cell_1.dat: header block size 0 leaves no room"}},
        {"header file size differs from the real size",
         [](DatSet& s) { s.portal.set_u32(kFileSizeField, 6144); },
         {"error: client_portal.dat: header gives the file size as 6144 bytes, but the file is "
          "5120 bytes long"}},
        {"file too short for the header",
         [](DatSet& s) { s.local.bytes.resize(100); },
         {"error: client_local_English.dat: the file is 100 bytes long, too short to hold the "
          "header"}},
        {"truncated last block",
         [](DatSet& s) { s.portal.bytes.resize(5020); },
         {"error: client_portal.dat: header gives the file size as 5120 bytes, but the file is "
          "5020 bytes long",
          "error: client_portal.dat: the file size 5020 is not a whole number of 1024-byte blocks",
          "error: client_portal.dat: payload of record 0x13000000: block at offset 4096 lies "
          "outside the file (5020 bytes)"}},
        {"root offset misaligned",
         [](DatSet& s) { s.cell.set_u32(kRootField, 1025); },
         {"error: client_cell_1.dat: root directory node at offset 1025: block at offset 1025 is "
          "not a multiple of the block size 1024"}},
        {"root offset outside the file",
         [](DatSet& s) { s.cell.set_u32(kRootField, 4096); },
         {"error: client_cell_1.dat: root directory node at offset 4096: block at offset 4096 lies "
          "outside the file (4096 bytes)"}},
        {"root offset in the header block",
         [](DatSet& s) { s.cell.set_u32(kRootField, 0); },
         {"error: client_cell_1.dat: root directory node at offset 0: block at offset 0 overlaps "
          "the header"}},
        // Directory chains and tree
        {"node block outside the file",
         [](DatSet& s) { s.portal.set_u32(1024, 8192); },
         {"error: client_portal.dat: root directory node at offset 1024: block at offset 8192 lies "
          "outside the file (5120 bytes)"}},
        {"node block misaligned",
         [](DatSet& s) { s.portal.set_u32(1024, 2050); },
         {"root directory node at offset 1024: block at offset 2050 is not a multiple of the block "
          "size 1024"}},
        {"node chain loops on itself",
         [](DatSet& s) { s.portal.set_u32(1024, 1024); },
         {"error: client_portal.dat: root directory node at offset 1024: block at offset 1024 is "
          "reached a second time (the chain loops)"},
         {"region record 0x13000000 is missing"}},
        {"node chain ends early",
         [](DatSet& s) { s.portal.set_u32(1024, 0); },
         {"root directory node at offset 1024: its chain ends after 1020 of the 1716 bytes of a "
          "node"}},
        {"node that is its own child",
         [](DatSet& s) { s.portal.set_node_u32(0, 0, 1024); },
         {"error: client_portal.dat: directory node at offset 1024: block at offset 1024 belongs "
          "to root directory node at offset 1024, which leads to this node (cycle in the tree)"}},
        {"node deep in the tree that leads back to the root",
         [](DatSet& s) {
             // Sixty records in this layout give a tree deep enough to have a node at depth 2, so
             // the cycle runs through several nodes rather than one.
             s.local = build_dat(numbered_records(60), {1024, 3});
             // Word 0 of a node is its first child; 1024 is where the root lies.
             s.local.set_node_u32(first_node_at_depth(s.local, 2), 0, 1024);
         },
         {"error: client_local_English.dat: directory node at offset 1024: block at offset 1024 "
          "belongs to root directory node at offset 1024, which leads to this node (cycle in the "
          "tree)"}},
        {"child missing in a node with children",
         [](DatSet& s) {
             // Needs a root with children, which the clean archive's single node does not have.
             s.local = build_dat(numbered_records(20), {1024, 3});
             // Child links are 4 bytes each, so byte 4 is child 1, the one named in the message.
             // Child 0 stays, which is what marks the node as having children.
             s.local.set_node_u32(0, 4, 0);
         },
         {"error: client_local_English.dat: root directory node at offset 1024: child 1 is missing "
          "although the node has children"}},
        {"entry count above 61",
         [](DatSet& s) { s.portal.set_node_u32(0, kNodeCountField, 62); },
         {"error: client_portal.dat: root directory node at offset 1024: entry count 62 exceeds "
          "the 61 entries a node holds"},
         {"is missing"}},
        {"entry count far above 61",
         [](DatSet& s) { s.portal.set_node_u32(0, kNodeCountField, 0xFFFFFFFF); },
         {"entry count 4294967295 exceeds the 61 entries"}},
        {"ids out of order within a node",
         [](DatSet& s) {
             // Swapping two ids turns 1, 2, 3, 4, 5 into 1, 4, 3, 2, 5. Both 3 and 2 are reported
             // against 4, so the check compares with the highest id so far, not with the
             // neighbour; 5 passes.
             s.local = build_dat(numbered_records(5));
             s.local.set_entry_word(0x06000002, 1, 0x06000004);
             // Must reach the entry built as 0x06000004, not the one just renamed to it; otherwise
             // the first edit would be undone and no fault remain.
             s.local.set_entry_word(0x06000004, 1, 0x06000002);
         },
         {"error: client_local_English.dat: record 0x06000003 in the directory node at offset 1024 "
          "does not come after record 0x06000004 (ids must ascend through the tree)",
          "record 0x06000002 in the directory node at offset 1024 does not come after record "
          "0x06000004"}},
        {"id in a child above its parent's separator",
         [](DatSet& s) {
             // Twelve records end at 0x0600000C, so 0x06000099 lies above them all. The order
             // within the child alone may look right; the fault shows when the walk goes on to the
             // next record of the whole tree.
             s.local = build_dat(numbered_records(12), {1024, 3});
             const BuiltPayload& deep = s.local.payloads.front();
             s.local.set_entry_word(deep.id, 1, 0x06000099);
         },
         {"does not come after record 0x06000099 (ids must ascend through the tree)"}},
        {"duplicate ids",
         [](DatSet& s) {
             // Ids must ascend strictly: an equal id is refused by the same check as a smaller
             // one.
             s.local = build_dat(numbered_records(3));
             s.local.set_entry_word(0x06000002, 1, 0x06000001);
         },
         {"record 0x06000001 in the directory node at offset 1024 does not come after record "
          "0x06000001"}},
        // Payload chains
        {"payload block outside the file",
         [](DatSet& s) { s.portal.set_entry_word(kRegion, 2, 9216); },
         {"error: client_portal.dat: payload of record 0x13000000: block at offset 9216 lies "
          "outside the file (5120 bytes)"}},
        {"payload block misaligned",
         [](DatSet& s) { s.portal.set_entry_word(kRegion, 2, 3073); },
         {"payload of record 0x13000000: block at offset 3073 is not a multiple of the block size "
          "1024"}},
        {"payload in a directory block",
         [](DatSet& s) { s.portal.set_entry_word(kRegion, 2, 2048); },
         {"payload of record 0x13000000: block at offset 2048 already belongs to root directory "
          "node at offset 1024"}},
        {"payload chain loops on itself",
         [](DatSet& s) { s.portal.set_u32(3072, 3072); },
         {"error: client_portal.dat: payload of record 0x13000000: block at offset 3072 is reached "
          "a second time (the chain loops)"}},
        {"payload chain loops over two blocks",
         [](DatSet& s) {
             // 3000 bytes need three blocks, at 3072, 4096 and 5120, since two carry only 2040.
             // The reader therefore has to follow the link of the second block, which now leads
             // back to the first.
             s.local = build_dat({{0x06000001, Bytes(3000, std::byte{1})}});
             s.local.set_u32(4096, 3072);
         },
         {"error: client_local_English.dat: payload of record 0x06000001: block at offset 3072 is "
          "reached a second time (the chain loops)"}},
        {"payload chain ends early",
         [](DatSet& s) { s.portal.set_u32(3072, 0); },
         {"payload of record 0x13000000: its chain ends after 1020 of 1140 bytes"}},
        {"two records sharing a block",
         [](DatSet& s) {
             // Both payloads are well formed until the second is pointed at the first one's block.
             // The message names record 0x06000001 as the owner because its chain was claimed
             // first.
             s.local = build_dat(numbered_records(2));
             s.local.set_entry_word(
                 0x06000002, 2, static_cast<std::uint32_t>(s.local.payload(0x06000001).blocks[0]));
         },
         {"payload of record 0x06000002: block at offset 3072 already belongs to payload of record "
          "0x06000001"}},
        {"payload length beyond the file",
         [](DatSet& s) { s.portal.set_entry_word(kRegion, 3, 100000); },
         {"error: client_portal.dat: payload of record 0x13000000: length 100000 does not fit in a "
          "file of 5120 bytes"}},
        {"payload length near 2^32",
         [](DatSet& s) { s.portal.set_entry_word(kRegion, 3, 0xFFFFFFFF); },
         {"payload of record 0x13000000: length 4294967295 does not fit in a file of 5120 bytes"}},
        {"payload length past the end of its chain",
         [](DatSet& s) { s.portal.set_entry_word(kRegion, 3, 3000); },
         {"payload of record 0x13000000: its chain ends after 2040 of 3000 bytes"}},
        // Record classes
        {"modder-allocated id in the portal archive",
         [](DatSet& s) {
             // The region is kept beside the extra record so that its absence does not add a
             // second problem.
             s.portal = build_dat({{kRegion, region_payload()}, {0x01FF0001, bytes_of("x")}});
         },
         {"error: client_portal.dat: record 0x01FF0001 is modder-allocated; ids 0x..FF.... are "
          "reserved for modifications and cannot be baked in ace-compat mode\n"}},
        {"modder-allocated id in the local archive",
         [](DatSet& s) {
             // The rule holds for the local archive too, although the bake takes its region and
             // landblocks from the other two.
             s.local = build_dat({{0x06FF1234, bytes_of("x")}});
         },
         {"error: client_local_English.dat: record 0x06FF1234 is modder-allocated"}},
        {"edges of the modder-allocated range",
         [](DatSet& s) {
             // What counts is the second-highest byte being FF. 0x00FF0000 and 0xFFFFFFFF have it;
             // 0x01FE0001 and 0x02000000 lie on either side of a range, and 0x0100FFFF has FF only
             // in its low bytes. The list is not in id order, and the absent fragments would also
             // catch an ordering complaint, so build_dat has to place records by id. They would
             // equally catch a complaint about an empty payload.
             s.local = build_dat({{0x00FF0000, {}},
                                  {0xFFFFFFFF, {}},
                                  {0x01FE0001, {}},
                                  {0x02000000, {}},
                                  {0x0100FFFF, {}}});
         },
         {"record 0x00FF0000 is modder-allocated", "record 0xFFFFFFFF is modder-allocated"},
         {"0x01FE0001", "0x02000000", "0x0100FFFF"}},
        // The region
        {"region record missing",
         [](DatSet& s) { s.portal = build_dat({}); },
         {"error: client_portal.dat: region record 0x13000000 is missing\n"}},
        {"region record too short",
         [](DatSet& s) {
             // One byte under the minimum, with the leading id still correct, so only the length
             // can be at fault.
             s.portal = build_dat({{kRegion, region_payload({}, 1139)}});
         },
         {"error: client_portal.dat: region record 0x13000000 is 1139 bytes long, shorter than the "
          "1140 bytes of a region"}},
        {"region record too short for even its id",
         [](DatSet& s) {
             // Three bytes cannot hold the 4-byte id, so the length has to be checked before the
             // id is read.
             s.portal = build_dat({{kRegion, Bytes(3)}});
         },
         {"region record 0x13000000 is 3 bytes long, shorter than the 1140 bytes"}},
        {"region record with the wrong leading id",
         [](DatSet& s) {
             // The directory entry keeps the right id; only the copy at the start of the payload
             // differs.
             s.portal = build_dat({{kRegion, region_payload({}, 1140, 0x13000001)}});
         },
         {"error: client_portal.dat: region record 0x13000000 begins with 0x13000001 instead of "
          "its own id"}},
        {"region heights that JSON cannot hold",
         [](DatSet& s) {
             // All other heights are zero, hence finite. Two bad entries at 7 and 9 show that the
             // message counts them all but gives only the first index, and that both NaN and
             // infinity are caught.
             HeightValues heights{};
             heights[7] = std::numeric_limits<float>::quiet_NaN();
             heights[9] = std::numeric_limits<float>::infinity();
             s.portal = build_dat({{kRegion, region_payload(heights)}});
         },
         {"error: client_portal.dat: region record 0x13000000: 2 height table entries are not "
          "finite numbers, the first at index 7"}},
        // Landblocks
        {"landblock record missing",
         [](DatSet& s) { s.cell = build_dat({}); },
         {"error: client_cell_1.dat: landblock 0xA9B4: record 0xA9B4FFFF is missing\n"}},
        {"one of several landblocks missing",
         [](DatSet&) {},
         {"error: client_cell_1.dat: landblock 0x0101: record 0x0101FFFF is missing\n"},
         {"0xA9B4FFFF"},
         "0x0101,0xa9b4"},
        {"landblock record one byte short",
         [](DatSet& s) {
             // 252 bytes less one: the id at the front is untouched, so only the length is wrong.
             Bytes payload = landblock_payload(0xA9B4);
             payload.pop_back();
             s.cell = build_dat({{landblock_id(0xA9B4), payload}});
         },
         {"error: client_cell_1.dat: landblock 0xA9B4: record 0xA9B4FFFF is 251 bytes long instead "
          "of 252"}},
        {"landblock record one byte long",
         [](DatSet& s) {
             // A landblock's length must match exactly, whereas the region's 1140 bytes are a
             // minimum.
             Bytes payload = landblock_payload(0xA9B4);
             payload.push_back(std::byte{0});
             s.cell = build_dat({{landblock_id(0xA9B4), payload}});
         },
         {"landblock 0xA9B4: record 0xA9B4FFFF is 253 bytes long instead of 252"}},
        {"landblock record with the wrong leading id",
         [](DatSet& s) {
             // The payload of a neighbouring landblock, stored under this one's id, has the right
             // length, so only the id comparison can notice it.
             s.cell = build_dat({{landblock_id(0xA9B4), landblock_payload(0xA9B5)}});
         },
         {"error: client_cell_1.dat: landblock 0xA9B4: record 0xA9B4FFFF begins with 0xA9B5FFFF "
          "instead of its own id"}},
        {"landblock record with the wrong length, found by all",
         [](DatSet& s) {
             // With "all" the landblocks come from the archive itself. The sound 0x0001 must not
             // be mentioned, while 0x0002 is found and refused without having been named by the
             // user.
             s.cell = build_dat({{landblock_id(0x0001), landblock_payload(0x0001)},
                                 {landblock_id(0x0002), Bytes(10)}});
         },
         {"landblock 0x0002: record 0x0002FFFF is 10 bytes long instead of 252"},
         {"0x0001FFFF"},
         "all"},
        // Files
        {"missing archive file",
         [](DatSet&) {},
         {"error: client_local_English.dat: cannot be opened: No such file or directory"},
         {},
         "0xA9B4",
         [](const std::filesystem::path& dats) {
             // Has to wait until the workspace has written its files, since a DatSet holds all
             // three archives.
             std::filesystem::remove(dats / "client_local_English.dat");
         }},
        {"archive that is a directory",
         [](DatSet&) {},
         {"error: client_cell_1.dat: is not a regular file"},
         {"0xA9B4FFFF"},
         "0xA9B4",
         [](const std::filesystem::path& dats) {
             // The file must go first, because a directory cannot be created over it. The expected
             // output also shows that an unusable archive is not reported again as lacking its
             // landblock.
             std::filesystem::remove(dats / "client_cell_1.dat");
             std::filesystem::create_directory(dats / "client_cell_1.dat");
         }},
    };
}

// Both runs of a case read the same damaged input, so the refusal is shown not to depend on the
// state of the output directory.
TEST(PreflightTool, RefusesEveryMalformedInputAndLeavesTheOutputUntouched) {
    for (const Case& c : malformed_cases()) {
        SCOPED_TRACE(c.name);
        DatSet set = clean_set();
        c.edit(set);
        const Workspace ws(set);
        if (c.after_write) {
            c.after_write(ws.dats);
        }
        // Once into a missing output directory, once into one that holds an earlier bake.
        for (const bool out_exists : {false, true}) {
            // The first run must have left the directory missing, so the second can create it here
            // and fill it with an earlier bake.
            if (out_exists) {
                std::filesystem::create_directory(ws.out);
                write_earlier_bake(ws.out);
            }
            // Taken for a missing directory as well, so the comparison at the end covers both
            // runs.
            const Snapshot before = snapshot(ws.out);
            ToolRun run = run_tool(ws.bake_args(c.landblocks));
            // Replaces the archive paths of this workspace by bare file names, which the expected
            // fragments and the "error: client_" prefix below are written with.
            run.err = ws.by_name(run.err);
            EXPECT_EQ(run.exit_code, 3) << run.err;
            EXPECT_EQ(run.out, "");
            for (const std::string& fragment : c.expected) {
                EXPECT_NE(run.err.find(fragment), std::string::npos)
                    << "missing: " << fragment << "\nin stderr:\n"
                    << run.err;
            }
            for (const std::string& fragment : c.absent) {
                EXPECT_EQ(run.err.find(fragment), std::string::npos)
                    << "unexpected: " << fragment << "\nin stderr:\n"
                    << run.err;
            }
            const auto lines = lines_of(run.err);
            ASSERT_FALSE(lines.empty());
            // The last line is the summary and is checked on its own; writing i + 1 on the left
            // avoids the wrap-around that size() - 1 would give for an empty list.
            for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
                EXPECT_TRUE(lines[i].starts_with("error: client_")) << lines[i];
            }
            EXPECT_TRUE(lines.back().starts_with("terrakiln: pre-flight refused the input"))
                << lines.back();
            // Checked apart from the snapshot, so that an empty directory created by the tool is
            // noticed.
            EXPECT_EQ(std::filesystem::exists(ws.out), out_exists);
            EXPECT_EQ(snapshot(ws.out), before);
        }
    }
}

// The suite's rejection inputs: the only record is a modder-allocated one, so pre-flight also
// misses the region and the landblock, and says so, one line each.
TEST(PreflightTool, ReportsEveryProblemOfTheRejectionInputsOneLineEach) {
    // The archives are given in the order portal, cell, local. The empty local archive adds no
    // problem of its own.
    const DatSet set{build_dat({{0x01FF0001, bytes_of("unused-payload-bytes")}}), build_dat({}),
                     build_dat({})};
    const Workspace ws(set);
    // Made in advance and left empty, so the listing at the end shows that nothing was written
    // into it.
    std::filesystem::create_directory(ws.out);
    const ToolRun run = run_tool(ws.bake_args());
    EXPECT_EQ(run.exit_code, 3);
    // Each archive named by its path as given, so the user knows which directory is meant.
    const std::string portal = in_quotes((ws.dats / "client_portal.dat").string());
    const std::string cell = in_quotes((ws.dats / "client_cell_1.dat").string());
    // Comparing the whole list fixes the number and order of lines as well: portal problems before
    // cell problems, then the summary with their total of 3.
    EXPECT_EQ(lines_of(run.err),
              (std::vector<std::string>{
                  "error: " + portal +
                      ": record 0x01FF0001 is modder-allocated; ids 0x..FF.... "
                      "are reserved for modifications and cannot be baked in ace-compat mode",
                  "error: " + portal + ": region record 0x13000000 is missing",
                  "error: " + cell + ": landblock 0xA9B4: record 0xA9B4FFFF is missing",
                  "terrakiln: pre-flight refused the input (3 problems); nothing was written"}));
    EXPECT_TRUE(list_dir(ws.out).empty());
}

// An archive with a fault in every entry: the first problems are listed, then one line counts the
// rest, and the summary counts them all; exactly as many as are listed need no such line.
TEST(PreflightTool, ListsTheFirstProblemsOfAnArchiveAndCountsTheRest) {
    // 350 goes past the limit of 100 listed problems, and 100 meets it exactly, where an
    // off-by-one would show.
    for (const std::size_t faults : {std::size_t{350}, std::size_t{100}}) {
        SCOPED_TRACE(faults);
        DatSet set = clean_set();
        auto records = numbered_records(faults);
        // Added intact, so that the damaged records are the only faults and the total equals the
        // loop's value.
        records.push_back({kRegion, region_payload()});
        set.portal = build_dat(records);
        // Walks a copy, so that edits to the archive cannot disturb the iteration.
        for (const auto& payload : std::vector(set.portal.payloads)) {
            if (payload.id != kRegion) {
                // Offset 0 is the header block, which gives each of these records the same single
                // problem.
                set.portal.set_entry_word(payload.id, 2, 0);
            }
        }
        const Workspace ws(set);
        const ToolRun run = run_tool(ws.bake_args());
        EXPECT_EQ(run.exit_code, 3);
        const std::string portal = in_quotes((ws.dats / "client_portal.dat").string());
        auto lines = lines_of(run.err);
        // For 350 faults: 100 listed, one line counting the rest and the summary make 102. For 100
        // the counting line is left out, which makes 101.
        ASSERT_EQ(lines.size(), faults > 100 ? 102U : 101U) << run.err;
        EXPECT_EQ(lines[0],
                  "error: " + portal +
                      ": payload of record 0x06000001: block at offset 0 overlaps the header");
        // Index 99 is the hundredth problem, and 0x64 is 100, so problems are listed in id order
        // without gaps at either end.
        EXPECT_EQ(lines[99],
                  "error: " + portal +
                      ": payload of record 0x06000064: block at offset 0 overlaps the header");
        if (faults > 100) {
            // 350 faults less the 100 listed.
            EXPECT_EQ(lines[100], "error: " + portal + ": 250 more problems not listed");
        }
        // The summary gives the full number, 350 and not 100, even when some problems are not
        // listed.
        EXPECT_EQ(lines.back(), "terrakiln: pre-flight refused the input (" +
                                    std::to_string(faults) + " problems); nothing was written");
    }
}

}  // namespace
}  // namespace terrakiln::testing
