// Output faults the tool meets on real file systems, mounted for the test in a private mount
// namespace: a read-only output (root ignores permissions, a read-only mount it cannot), and a
// small tmpfs whose space or inodes run out. Each is exit status 4 with the reason and no
// temporary file left behind; an earlier bake that nothing replaced yet stays whole, its sidecar
// included, and otherwise no sidecar is left.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <numeric>

#include "terrakiln/tests/private_mount.hpp"
#include "terrakiln/tests/tool_fixture.hpp"

namespace terrakiln::testing {
namespace {

bool has_temporary(const std::vector<std::string>& names) {
    return std::any_of(names.begin(), names.end(), [](const std::string& name) {
        return name.find(".tmp-") != std::string::npos;
    });
}

// `message` with its "OUT" standing for the output directory `out`.
std::string naming_out(std::string message, const std::filesystem::path& out) {
    if (const auto hole = message.find("OUT"); hole != std::string::npos) {
        message.replace(hole, 3, out.string());
    }
    return message;
}

class OutputFaultTool : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const auto why = enter_private_mounts()) {
            GTEST_SKIP() << "cannot mount file systems here: " << *why;
        }
    }
};

struct ReadOnlyCase {
    const char* name;
    bool out_exists;
    bool earlier_bake;
    bool parent_read_only;  // otherwise the output directory itself is
    const char* message;
};

TEST_F(OutputFaultTool, AReadOnlyOutputIsAWriteFailureThatChangesNothing) {
    const std::vector<ReadOnlyCase> cases = {
        {"output directory holding an earlier bake", true, true, false,
         "error: cannot create 'OUT/.0xA9B4.scenery.jsonl.tmp-"},
        {"empty output directory", true, false, false, ": Read-only file system"},
        {"missing output directory below a read-only parent", false, false, true,
         "error: cannot create the output directory 'OUT': Read-only file system"},
    };
    for (const ReadOnlyCase& c : cases) {
        SCOPED_TRACE(c.name);
        Workspace ws(clean_set());
        const auto parent = ws.scratch.path() / "ro";
        std::filesystem::create_directory(parent);
        const auto out = parent / "out";
        if (c.out_exists) {
            std::filesystem::create_directory(out);
        }
        if (c.earlier_bake) {
            write_earlier_bake(out);
        }
        const Snapshot before = snapshot(out);
        const Mount read_only = Mount::read_only(c.parent_read_only ? parent : out);
        const ToolRun run = run_tool(
            {"--dat-dir", ws.dats.string(), "--landblocks", "0xA9B4", "--out", out.string()});
        EXPECT_EQ(run.exit_code, 4) << run.err;
        EXPECT_NE(run.err.find(naming_out(c.message, out)), std::string::npos) << run.err;
        EXPECT_EQ(std::filesystem::exists(out), c.out_exists);
        EXPECT_EQ(snapshot(out), before);
    }
}

struct FullCase {
    const char* name;
    std::string tmpfs_options;
    std::size_t landblocks;
    bool earlier_bake;
    std::vector<std::string> messages;
    // The files that stay: an earlier bake's, untouched, or all of this bake's scenery when
    // only the sidecar found no room.
    std::size_t files_left;
};

TEST_F(OutputFaultTool, AFullFileSystemLeavesNoSidecarAndNoTemporary) {
    const std::vector<FullCase> cases = {
        // Each scenery file needs about 4.5 kB; 100 of them cannot fit in 64 kB.
        {"space runs out in the scenery",
         "size=64k",
         100,
         true,
         {"No space left on device", "no sidecar was written; 'OUT' is as it was"},
         2},
        // Inodes for the root, the output directory and the 100 scenery files, none for the
        // sidecar, which comes after every scenery file is in place.
        {"inodes run out at the sidecar",
         "size=4m,nr_inodes=102",
         100,
         false,
         {"bake-source.sha256", "No space left on device", "no sidecar was written"},
         100},
        {"inodes run out in the scenery",
         "size=4m,nr_inodes=30",
         100,
         false,
         {"error: cannot create", "No space left on device"},
         0},
    };
    for (const FullCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint16_t> ids(c.landblocks);
        std::iota(ids.begin(), ids.end(), std::uint16_t{0x0100});
        Workspace ws(clean_set(ids));
        const auto small = ws.scratch.path() / "small";
        const Mount mount = Mount::tmpfs(small, c.tmpfs_options);
        const auto out = small / "out";
        std::filesystem::create_directory(out);
        if (c.earlier_bake) {
            write_earlier_bake(out);
        }
        const Snapshot before = snapshot(out);
        const ToolRun run =
            run_tool({"--dat-dir", ws.dats.string(), "--landblocks", "all", "--out", out.string()});
        EXPECT_EQ(run.exit_code, 4) << run.err;
        for (const std::string& message : c.messages) {
            EXPECT_NE(run.err.find(naming_out(message, out)), std::string::npos)
                << message << " in\n"
                << run.err;
        }
        const auto names = list_dir(out);
        EXPECT_EQ(names.size(), c.files_left) << ::testing::PrintToString(names);
        if (c.earlier_bake) {
            // Nothing was replaced: the earlier bake is whole, its sidecar included.
            EXPECT_EQ(snapshot(out), before);
            continue;
        }
        EXPECT_FALSE(has_temporary(names)) << ::testing::PrintToString(names);
        EXPECT_EQ(std::count(names.begin(), names.end(), "bake-source.sha256"), 0);
        for (const std::string& name : names) {
            EXPECT_EQ(lines_of(read_text(out / name)).size(), 82U) << name << " is not complete";
        }
    }
}

}  // namespace
}  // namespace terrakiln::testing
