// Outputs that cannot be written: exit status 4, no sidecar, no temporary left behind.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "terrakiln/tests/tool_fixture.hpp"

namespace terrakiln::testing {
namespace {

bool has_temporary(const std::vector<std::string>& names) {
    return std::any_of(names.begin(), names.end(), [](const std::string& name) {
        return name.find(".tmp") != std::string::npos;
    });
}

TEST(WriteFailureTool, AFullDiskDuringTheSceneryLeavesNoSidecarAndNoTemporary) {
    const Workspace ws(clean_set({0x0001, 0x0002, 0xA9B4}));
    // An earlier bake's outputs: its sidecar must not survive to vouch for a half-done bake.
    std::filesystem::create_directory(ws.out);
    write_text(ws.out / "0xA9B4.scenery.jsonl", "earlier\n");
    write_text(ws.out / "bake-source.sha256", "earlier\n");
    const ToolRun run = run_tool(ws.bake_args("0x0001,0x0002,0xA9B4"), RunLimits{100});
    EXPECT_EQ(run.exit_code, 4) << run.err;
    EXPECT_NE(run.err.find("error: cannot write '" + ws.out.string() + "/."), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("File too large"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("no sidecar was written"), std::string::npos) << run.err;
    EXPECT_EQ(list_dir(ws.out), std::vector<std::string>{"0xA9B4.scenery.jsonl"});
    EXPECT_EQ(read_text(ws.out / "0xA9B4.scenery.jsonl"), "earlier\n");
}

TEST(WriteFailureTool, AFullDiskAtTheSidecarLeavesNoSidecar) {
    // 1,000 landblocks: each scenery file is about 4.5 kB, the sidecar's landblock list alone
    // 7 kB, so a 6 kB file size limit lets every scenery file through and stops the sidecar.
    std::vector<std::uint16_t> landblocks;
    for (unsigned i = 0; i < 1000; ++i) {
        landblocks.push_back(static_cast<std::uint16_t>(i));
    }
    // An existing directory keeps the scenery files already renamed into place; a new one,
    // built aside and moved into place only when complete, does not appear at all.
    for (const bool out_exists : {true, false}) {
        SCOPED_TRACE(out_exists ? "existing output directory" : "new output directory");
        const Workspace ws(clean_set(landblocks));
        if (out_exists) {
            std::filesystem::create_directory(ws.out);
        }
        const ToolRun run = run_tool(ws.bake_args("all"), RunLimits{6000});
        EXPECT_EQ(run.exit_code, 4) << run.err;
        EXPECT_NE(run.err.find("bake-source.sha256"), std::string::npos) << run.err;
        EXPECT_EQ(std::filesystem::exists(ws.out), out_exists);
        const auto names = list_dir(ws.out);
        EXPECT_EQ(names.size(), out_exists ? 1000U : 0U);
        EXPECT_FALSE(has_temporary(names));
        EXPECT_FALSE(has_temporary(list_dir(ws.scratch.path())));
        EXPECT_EQ(std::count(names.begin(), names.end(), "bake-source.sha256"), 0);
    }
}

TEST(WriteFailureTool, AnOutputPathThatCannotBeADirectoryIsAWriteFailureSayingWhatHoldsIt) {
    const Workspace ws(clean_set());
    const auto& scratch = ws.scratch.path();
    write_text(scratch / "plain", "x");
    // A symbolic link to nowhere, as left by an output directory removed from under its link.
    std::filesystem::create_symlink("nowhere", scratch / "dangling");
    std::filesystem::create_symlink("plain", scratch / "to-plain");
    ::mkfifo((scratch / "fifo").c_str(), 0600);
    const std::string s = scratch.string();
    const std::vector<std::pair<std::string, std::string>> cases = {
        {s + "/plain",
         "cannot use '" + s + "/plain' as the output directory: it is a regular file"},
        {s + "/plain/out",
         "cannot create the output directory '" + s + "/plain/out': Not a directory"},
        {s + "/dangling", "cannot use '" + s +
                              "/dangling' as the output directory: it is a symbolic link to "
                              "nowhere ('nowhere')"},
        {s + "/dangling/", "cannot use '" + s +
                               "/dangling/' as the output directory: it is a "
                               "symbolic link to nowhere ('nowhere')"},
        {s + "/to-plain", "cannot use '" + s +
                              "/to-plain' as the output directory: it is a symbolic link to a "
                              "regular file"},
        {s + "/fifo", "cannot use '" + s + "/fifo' as the output directory: it is a FIFO"},
    };
    for (const auto& [out, message] : cases) {
        const ToolRun run =
            run_tool({"--dat-dir", ws.dats.string(), "--landblocks", "0xA9B4", "--out", out});
        EXPECT_EQ(run.exit_code, 4) << run.err;
        EXPECT_EQ(lines_of(run.err).at(0), "error: " + message);
    }
    EXPECT_EQ(read_text(scratch / "plain"), "x");
    EXPECT_EQ(list_dir(scratch),
              (std::vector<std::string>{"dangling", "dat", "fifo", "plain", "to-plain"}));
}

}  // namespace
}  // namespace terrakiln::testing
