// Outputs that cannot be written: exit status 4, no sidecar, no temporary left behind.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "terrakiln/tests/manual_page.hpp"
#include "terrakiln/tests/tool_fixture.hpp"

namespace terrakiln::testing {
namespace {

bool has_temporary(const std::vector<std::string>& names) {
    return std::any_of(names.begin(), names.end(), [](const std::string& name) {
        return name.find(".tmp") != std::string::npos;
    });
}

TEST(WriteFailureTool, AFullDiskDuringTheSceneryLeavesTheEarlierBakeWhole) {
    // SIGXFSZ ignored, as the tests start the tool, and at its default, as a shell's `ulimit -f`
    // leaves it: the tool ignores it itself, so either way the write fails and is reported.
    for (const bool signal_ignored : {true, false}) {
        SCOPED_TRACE(signal_ignored ? "SIGXFSZ ignored" : "SIGXFSZ at its default");
        const Workspace ws(clean_set({0x0001, 0x0002, 0xA9B4}));
        // An earlier bake's outputs: nothing of them is replaced, so they must stay as they were,
        // the sidecar among them.
        std::filesystem::create_directory(ws.out);
        write_earlier_bake(ws.out);
        const Snapshot before = snapshot(ws.out);
        const ToolRun run =
            run_tool(ws.bake_args("0x0001,0x0002,0xA9B4"), RunLimits{100, signal_ignored});
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(run.exit_code, 4) << run.err;
        EXPECT_NE(run.err.find("error: cannot write '" + ws.out.string() + "/."), std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find("File too large"), std::string::npos) << run.err;
        EXPECT_NE(
            run.err.find("no sidecar was written; " + in_quotes(ws.out.string()) + " is as it was"),
            std::string::npos)
            << run.err;
        EXPECT_EQ(snapshot(ws.out), before);

        // A new output directory is not created at all, and nothing is left beside it.
        const Workspace fresh(clean_set({0x0001, 0x0002, 0xA9B4}));
        const ToolRun staged =
            run_tool(fresh.bake_args("0x0001,0x0002,0xA9B4"), RunLimits{100, signal_ignored});
        EXPECT_EQ(staged.exit_code, 4) << staged.err;
        EXPECT_NE(staged.err.find(in_quotes(fresh.out.string()) + " was not created"),
                  std::string::npos)
            << staged.err;
        EXPECT_EQ(list_dir(fresh.scratch.path()), std::vector<std::string>{"dat"});
    }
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
            // An earlier bake whose file this one replaces before the sidecar fails: its sidecar
            // must be gone, or it would vouch for a mix of the two bakes.
            std::filesystem::create_directory(ws.out);
            write_text(ws.out / "0x0001.scenery.jsonl", "earlier bake\n");
            write_text(ws.out / "bake-source.sha256", "earlier sidecar\n");
        }
        const ToolRun run = run_tool(ws.bake_args("all"), RunLimits{6000});
        EXPECT_EQ(run.exit_code, 4) << run.err;
        EXPECT_NE(run.err.find("bake-source.sha256"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(out_exists ? "the scenery files already renamed into " +
                                                in_quotes(ws.out.string()) + " stay"
                                          : in_quotes(ws.out.string()) + " was not created"),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(std::filesystem::exists(ws.out), out_exists);
        const auto names = list_dir(ws.out);
        EXPECT_EQ(names.size(), out_exists ? 1000U : 0U);
        EXPECT_FALSE(has_temporary(names));
        EXPECT_FALSE(has_temporary(list_dir(ws.scratch.path())));
        EXPECT_EQ(std::count(names.begin(), names.end(), "bake-source.sha256"), 0);
        if (out_exists) {
            EXPECT_EQ(lines_of(read_text(ws.out / "0x0001.scenery.jsonl")).size(), 82U);
        }
    }
}

TEST(WriteFailureTool, AnEarlierSidecarThatCannotBeRemovedLeavesTheEarlierBakeWhole) {
    // A directory where the earlier sidecar would be cannot be unlinked: the bake stops before
    // its first rename, and says the output is as it was, not that files were replaced.
    const Workspace ws(clean_set({0xA9B4}));
    std::filesystem::create_directories(ws.out / "bake-source.sha256");
    write_text(ws.out / "bake-source.sha256" / "kept", "kept\n");
    write_text(ws.out / "0xA9B4.scenery.jsonl", "earlier bake\n");
    const Snapshot before = snapshot(ws.out);
    const ToolRun run = run_tool(ws.bake_args("0xA9B4"));
    EXPECT_EQ(run.exit_code, 4) << run.err;
    EXPECT_NE(
        run.err.find("no sidecar was written; " + in_quotes(ws.out.string()) + " is as it was"),
        std::string::npos)
        << run.err;
    EXPECT_EQ(snapshot(ws.out), before);
    EXPECT_FALSE(has_temporary(list_dir(ws.out)));
}

TEST(WriteFailureTool, AFirstRenameThatFailsSaysNoFileWasReplaced) {
    // A directory in the scenery file's place: the earlier sidecar is gone by then, but no file
    // of the earlier bake was replaced, and the message says just that.
    const Workspace ws(clean_set({0xA9B4}));
    std::filesystem::create_directories(ws.out / "0xA9B4.scenery.jsonl");
    write_text(ws.out / "0xA9B4.scenery.jsonl" / "kept", "kept\n");
    write_text(ws.out / "bake-source.sha256", "earlier sidecar\n");
    const ToolRun run = run_tool(ws.bake_args("0xA9B4"));
    EXPECT_EQ(run.exit_code, 4) << run.err;
    EXPECT_EQ(lines_of(run.err).back(),
              "terrakiln: the bake did not complete; no sidecar was written; no scenery file of " +
                  in_quotes(ws.out.string()) + " was replaced, but its earlier sidecar is removed")
        << run.err;
    EXPECT_EQ(list_dir(ws.out), (std::vector<std::string>{"0xA9B4.scenery.jsonl"}));
    std::string shown = lines_of(run.err).back();
    shown.replace(shown.find(in_quotes(ws.out.string())), in_quotes(ws.out.string()).size(),
                  "'OUT'");
    EXPECT_TRUE(manual_page_shows(shown)) << "terrakiln(1) shows no example line " << shown;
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
    // The last line says what is left: what held the name is as it was, and an output that
    // never existed was not created.
    const std::string as_it_was = " is as it was";
    const std::string not_created = " was not created";
    const struct {
        std::string out;
        std::string message;
        std::string left;
    } cases[] = {
        {s + "/plain", "cannot use '" + s + "/plain' as the output directory: it is a regular file",
         as_it_was},
        {s + "/plain/out",
         "cannot create the output directory '" + s + "/plain/out': Not a directory", not_created},
        {s + "/plain/out/deeper",
         "cannot create the output directory '" + s + "/plain/out/deeper': Not a directory",
         not_created},
        {s + "/dangling",
         "cannot use '" + s +
             "/dangling' as the output directory: it is a symbolic link to nowhere ('nowhere')",
         as_it_was},
        {s + "/dangling/",
         "cannot use '" + s +
             "/dangling/' as the output directory: it is a symbolic link to nowhere ('nowhere')",
         as_it_was},
        {s + "/to-plain",
         "cannot use '" + s +
             "/to-plain' as the output directory: it is a symbolic link to a regular file",
         as_it_was},
        {s + "/fifo", "cannot use '" + s + "/fifo' as the output directory: it is a FIFO",
         as_it_was},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out);
        const ToolRun run =
            run_tool({"--dat-dir", ws.dats.string(), "--landblocks", "0xA9B4", "--out", c.out});
        EXPECT_EQ(run.exit_code, 4) << run.err;
        EXPECT_EQ(lines_of(run.err),
                  (std::vector<std::string>{
                      "error: " + c.message,
                      "terrakiln: the bake did not complete; no sidecar was written; " +
                          in_quotes(c.out) + c.left}));
    }
    // The page shows the ending of an output that never existed word for word.
    const std::string never_existed =
        "terrakiln: the bake did not complete; no sidecar was "
        "written; 'OUT'" +
        not_created;
    EXPECT_TRUE(manual_page_shows(never_existed))
        << "terrakiln(1) shows no example line " << never_existed;
    EXPECT_EQ(read_text(scratch / "plain"), "x");
    EXPECT_EQ(list_dir(scratch),
              (std::vector<std::string>{"dangling", "dat", "fifo", "plain", "to-plain"}));
}

}  // namespace
}  // namespace terrakiln::testing
