// Hostile archives through the built tool, beyond the malformed inputs of the pre-flight table:
// cycles over several blocks of a node's chain, links at and far past the end, faults deep in the
// tree, and header fields at their limits. Each is refused with exit status 3 and a line naming
// the file and the offset or record, and the output directory is left as it was.

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "terrakiln/tests/tool_fixture.hpp"

namespace terrakiln::testing {
namespace {

std::string at(std::uint64_t offset) {
    return "offset " + std::to_string(offset);
}

struct Case {
    const char* name;
    // Breaks the clean inputs and returns the lines (or parts of lines) stderr must hold.
    std::function<std::vector<std::string>(DatSet&)> edit;
};

std::vector<Case> hostile_cases() {
    return {
        {"a node's chain loops over two of its blocks",
         [](DatSet& s) {
             // 256-byte blocks: the root node spans seven of them.
             s.portal = build_dat({{kRegion, region_payload()}}, {256, 61});
             const auto& blocks = s.portal.nodes[0].blocks;
             s.portal.set_u32(blocks[1], static_cast<std::uint32_t>(blocks[0]));
             return std::vector<std::string>{"error: client_portal.dat: root directory node at " +
                                             at(blocks[0]) + ": block at " + at(blocks[0]) +
                                             " is reached a second time (the chain loops)\n"};
         }},
        {"a payload's link to the first offset past the end",
         [](DatSet& s) {
             const std::uint64_t first = s.portal.payload(kRegion).blocks[0];
             s.portal.set_u32(first, 5120);
             return std::vector<std::string>{
                 "error: client_portal.dat: payload of record 0x13000000: block at offset 5120 "
                 "lies outside the file (5120 bytes)\n"};
         }},
        {"a payload's link near 2^32",
         [](DatSet& s) {
             const std::uint64_t first = s.portal.payload(kRegion).blocks[0];
             s.portal.set_u32(first, 0xFFFFFC00);
             return std::vector<std::string>{
                 "error: client_portal.dat: payload of record 0x13000000: block at offset "
                 "4294966272 lies outside the file (5120 bytes)\n"};
         }},
        {"a file cut short inside a directory node",
         [](DatSet& s) {
             s.local = build_dat({});  // the root node's second block is the file's last
             s.local.bytes.resize(2500);
             return std::vector<std::string>{
                 "error: client_local_English.dat: the file size 2500 is not a whole number of "
                 "1024-byte blocks",
                 "error: client_local_English.dat: root directory node at offset 1024: block at "
                 "offset 2048 lies outside the file (2500 bytes)\n"};
         }},
        {"a node that is the child of two parents",
         [](DatSet& s) {
             s.local = build_dat(numbered_records(20), {1024, 3});
             const std::uint32_t shared = s.local.node_u32(0, 0);
             s.local.set_node_u32(0, 4, shared);
             return std::vector<std::string>{"error: client_local_English.dat: directory node at " +
                                             at(shared) + ": block at " + at(shared) +
                                             " already belongs to directory node at " + at(shared)};
         }},
        {"an entry count above 61 below the root",
         [](DatSet& s) {
             s.local = build_dat(numbered_records(20), {1024, 3});
             const std::size_t child = first_node_at_depth(s.local, 1);
             s.local.set_node_u32(child, kNodeCountField, 0x80000000);
             return std::vector<std::string>{"error: client_local_English.dat: directory node at " +
                                             at(s.local.nodes[child].blocks[0]) +
                                             ": entry count 2147483648 exceeds the 61 entries"};
         }},
        {"a header file size below the real size",
         [](DatSet& s) {
             s.cell.set_u32(kFileSizeField, 3072);
             return std::vector<std::string>{
                 "error: client_cell_1.dat: header gives the file size as 3072 bytes, but the file "
                 "is 4096 bytes long\n"};
         }},
        {"a block size larger than the file",
         [](DatSet& s) {
             s.cell.set_u32(kBlockSizeField, 0xFFFFFFFF);
             s.cell.set_u32(kRootField, 0);
             return std::vector<std::string>{
                 "error: client_cell_1.dat: root directory node at offset 0: block at offset 0 "
                 "lies outside the file (4096 bytes)\n"};
         }},
    };
}

TEST(HostileInputTool, RefusesEachWithTheOffendingOffsetAndWritesNothing) {
    for (const Case& c : hostile_cases()) {
        SCOPED_TRACE(c.name);
        DatSet set = clean_set();
        const std::vector<std::string> expected = c.edit(set);
        const Workspace ws(set);
        // Once into a missing output directory, once into one that holds an earlier bake.
        for (const bool out_exists : {false, true}) {
            if (out_exists) {
                std::filesystem::create_directory(ws.out);
                write_earlier_bake(ws.out);
            }
            const Snapshot before = snapshot(ws.out);
            ToolRun run = run_tool(ws.bake_args());
            run.err = ws.by_name(run.err);
            EXPECT_EQ(run.exit_code, 3) << run.err;
            for (const std::string& fragment : expected) {
                EXPECT_NE(run.err.find(fragment), std::string::npos)
                    << "missing: " << fragment << "\nin stderr:\n"
                    << run.err;
            }
            const auto lines = lines_of(run.err);
            ASSERT_FALSE(lines.empty());
            EXPECT_TRUE(lines.back().starts_with("terrakiln: pre-flight refused the input"))
                << lines.back();
            EXPECT_EQ(std::filesystem::exists(ws.out), out_exists);
            EXPECT_EQ(snapshot(ws.out), before);
        }
    }
}

}  // namespace
}  // namespace terrakiln::testing
