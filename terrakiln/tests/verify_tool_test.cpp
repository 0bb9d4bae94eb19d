// `terrakiln verify`: a finished bake held against what its sidecar records.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "terrakiln/tests/tool_fixture.hpp"

namespace terrakiln::testing {
namespace {

constexpr int kMismatch = 5;

std::vector<std::string> verify_args(const Workspace& ws) {
    return {"verify", "--dat-dir", ws.dats.string(), "--out", ws.out.string()};
}

// A workspace whose output holds a finished bake of `landblocks`.
void bake(const Workspace& ws, const std::string& landblocks = "0x0001,0xA9B4") {
    const ToolRun run = run_tool(ws.bake_args(landblocks));
    ASSERT_EQ(run.exit_code, 0) << run.err;
}

void replace_in(const std::filesystem::path& file, const std::string& from, const std::string& to) {
    std::string text = read_text(file);
    const auto at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
    write_text(file, text);
}

TEST(VerifyTool, AnUntouchedBakeMatches) {
    const Workspace ws(clean_set({0x0001, 0xA9B4}));
    bake(ws);
    const Snapshot before = snapshot(ws.out);
    const ToolRun run = run_tool(verify_args(ws));
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "terrakiln: '" + ws.out.string() +
                           "' matches its sidecar: 3 inputs, 2 scenery files\n");
    EXPECT_EQ(snapshot(ws.out), before) << "verify writes nothing";
}

struct Tamper {
    const char* name;
    std::function<void(const Workspace&)> change;
    std::vector<std::string> lines;  // every line on standard error; DATS and OUT stand for paths
    // A run that could block (a FIFO opened without O_NONBLOCK waits for a writer for ever) is
    // bounded to seconds, so that the block fails the case by an assertion.
    std::chrono::seconds bound = run_bound;
};

// The digest with its first digit changed, as the case that edits it by hand does.
std::string edited_digest(std::string digest) {
    digest[0] = digest[0] == '0' ? '1' : '0';
    return digest;
}

TEST(VerifyTool, EachDifferenceIsOneLineNamingWhatDiffers) {
    const std::string summary_one = "terrakiln: 'OUT' does not match its sidecar (1 difference)";
    const std::vector<Tamper> cases = {
        {"one byte of an archive changed",
         [](const Workspace& ws) {
             std::string bytes = read_text(ws.dats / "client_cell_1.dat");
             bytes[bytes.size() - 1] = static_cast<char>(bytes.back() ^ 1);
             write_text(ws.dats / "client_cell_1.dat", bytes);
         },
         {"error: 'DATS/client_cell_1.dat': its SHA-256 is CELL, the sidecar records 'RECORDED'",
          summary_one}},
        {"an archive missing",
         [](const Workspace& ws) { std::filesystem::remove(ws.dats / "client_portal.dat"); },
         {"error: 'DATS/client_portal.dat': missing or unusable: it cannot be opened: No such file "
          "or directory",
          summary_one}},
        {"two archives changed",
         [](const Workspace& ws) {
             write_text(ws.dats / "client_local_English.dat", "other");
             std::filesystem::remove(ws.dats / "client_portal.dat");
         },
         {"error: 'DATS/client_portal.dat': missing or unusable: it cannot be opened: No such file "
          "or directory",
          "error: 'DATS/client_local_English.dat': its SHA-256 is LOCAL, the sidecar records "
          "'RECORDED_LOCAL'",
          "terrakiln: 'OUT' does not match its sidecar (2 differences)"}},
        {"a digest in the sidecar edited by hand",
         [](const Workspace& ws) {
             const std::string digest = sha256sum(ws.dats / "client_cell_1.dat");
             replace_in(ws.out / "bake-source.sha256", digest, edited_digest(digest));
         },
         {"error: 'DATS/client_cell_1.dat': its SHA-256 is CELL, the sidecar records 'EDITED'",
          summary_one}},
        {"the generator line edited by hand",
         [](const Workspace& ws) {
             replace_in(ws.out / "bake-source.sha256", "terrakiln-cli/0.1.0", "terrakiln-cli/9");
         },
         {"error: the sidecar records generator 'terrakiln-cli/9', this tool bakes with "
          "terrakiln-cli/0.1.0",
          summary_one}},
        {"the mode line edited by hand",
         [](const Workspace& ws) {
             replace_in(ws.out / "bake-source.sha256", "bake-mode\tace-compat",
                        "bake-mode\tretail");
         },
         {"error: the sidecar records bake mode 'retail', this tool bakes with ace-compat",
          summary_one}},
        {"a landblock added to the sidecar by hand",
         [](const Workspace& ws) {
             replace_in(ws.out / "bake-source.sha256", "0x0001,0xA9B4", "0x0001,0x0002,0xA9B4");
         },
         {"error: 'OUT/0x0002.scenery.jsonl' is missing or not a regular file (the sidecar records "
          "0x0002 as baked)",
          summary_one}},
        {"a scenery file removed",
         [](const Workspace& ws) { std::filesystem::remove(ws.out / "0x0001.scenery.jsonl"); },
         {"error: 'OUT/0x0001.scenery.jsonl' is missing or not a regular file (the sidecar records "
          "0x0001 as baked)",
          summary_one}},
        {"a scenery file replaced by a directory",
         [](const Workspace& ws) {
             std::filesystem::remove(ws.out / "0xA9B4.scenery.jsonl");
             std::filesystem::create_directory(ws.out / "0xA9B4.scenery.jsonl");
         },
         {"error: 'OUT/0xA9B4.scenery.jsonl' is missing or not a regular file (the sidecar "
          "records 0xA9B4 as baked)",
          summary_one}},
        {"a landblock id spelt in lower case by hand",
         [](const Workspace& ws) {
             replace_in(ws.out / "bake-source.sha256", "0x0001,0xA9B4", "0x0001,0xa9b4");
         },
         {"error: 'OUT/bake-source.sha256': line 7, 'landblocks\\x090x0001,0xa9b4', is not as "
          "terrakiln writes it"}},
        {"a sidecar line removed by hand",
         [](const Workspace& ws) {
             replace_in(ws.out / "bake-source.sha256", "region-did\t0x13000000\n", "");
         },
         {"error: 'OUT/bake-source.sha256': line 4, 'bake-mode\\x09ace-compat', is not as "
          "terrakiln writes it"}},
        {"landblocks listed out of order by hand",
         [](const Workspace& ws) {
             replace_in(ws.out / "bake-source.sha256", "0x0001,0xA9B4", "0xA9B4,0x0001");
         },
         {"error: 'OUT/bake-source.sha256': line 7, 'landblocks\\x090xA9B4,0x0001', is not as "
          "terrakiln writes it"}},
        {"the sidecar's last line feed removed",
         [](const Workspace& ws) {
             replace_in(ws.out / "bake-source.sha256", "0xA9B4\n", "0xA9B4");
         },
         {"error: 'OUT/bake-source.sha256': its last line does not end in a line feed"}},
        {"the sidecar cut short",
         [](const Workspace& ws) {
             const std::string text = read_text(ws.out / "bake-source.sha256");
             write_text(ws.out / "bake-source.sha256",
                        text.substr(0, text.find('\n', text.find('\n') + 1) + 1));
         },
         {"error: 'OUT/bake-source.sha256': it ends after line 2 of 7"}},
        {"no sidecar",
         [](const Workspace& ws) { std::filesystem::remove(ws.out / "bake-source.sha256"); },
         {"error: 'OUT/bake-source.sha256' is missing: the output holds no finished bake"}},
        {"a FIFO in the sidecar's place",
         [](const Workspace& ws) {
             std::filesystem::remove(ws.out / "bake-source.sha256");
             ASSERT_EQ(::mkfifo((ws.out / "bake-source.sha256").c_str(), 0644), 0);
         },
         {"error: 'OUT/bake-source.sha256' is not a sidecar this tool wrote (not a regular file "
          "of at most 1048576 bytes)"},
         std::chrono::seconds(3)},
        {"no output directory",
         [](const Workspace& ws) { std::filesystem::remove_all(ws.out); },
         {"error: cannot read the output directory 'OUT': No such file or directory"}},
        {"no DAT directory",
         [](const Workspace& ws) { std::filesystem::remove_all(ws.dats); },
         {"error: cannot read the DAT directory 'DATS': No such file or directory", summary_one}},
    };
    for (const Tamper& c : cases) {
        SCOPED_TRACE(c.name);
        const Workspace ws(clean_set({0x0001, 0xA9B4}));
        bake(ws);
        const std::string recorded = sha256sum(ws.dats / "client_cell_1.dat");
        const std::string recorded_local = sha256sum(ws.dats / "client_local_English.dat");
        c.change(ws);
        const auto digest_now = [&ws](const char* name) {
            return std::filesystem::exists(ws.dats / name) ? sha256sum(ws.dats / name)
                                                           : std::string();
        };
        std::vector<std::string> expected;
        for (std::string line : c.lines) {
            line = ws.filled(line);
            for (const auto& [hole, value] : std::vector<std::pair<std::string, std::string>>{
                     {"RECORDED_LOCAL", recorded_local},
                     {"RECORDED", recorded},
                     {"CELL", digest_now("client_cell_1.dat")},
                     {"LOCAL", digest_now("client_local_English.dat")},
                     {"EDITED", edited_digest(recorded)}}) {
                if (const auto at = line.find(hole); at != std::string::npos) {
                    line.replace(at, hole.size(), value);
                }
            }
            expected.push_back(line);
        }
        RunLimits limits;
        limits.bound = c.bound;
        const ToolRun run = run_tool(verify_args(ws), limits);
        EXPECT_EQ(run.exit_code, kMismatch) << run.err;
        EXPECT_EQ(lines_of(run.err), expected);
        EXPECT_EQ(run.out, "");
    }
}

TEST(VerifyTool, RefusedCommandLinesAreStatusTwo) {
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"verify"},
             {"verify", "--dat-dir", "d"},
             {"verify", "--dat-dir", "d", "--out", "o", "--landblocks", "0xA9B4"},
             {"verify", "--dat-dir", "d", "--out", "o", "--mode", "ace-compat"},
             {"verify", "--dat-dir", "d", "--out", "o", "extra"},
             {"--dat-dir", "d", "--out", "o", "verify"}}) {
        const ToolRun run = run_tool(args);
        EXPECT_EQ(run.exit_code, 2) << run.err;
        EXPECT_NE(run.err.find("Try 'terrakiln --help'"), std::string::npos) << run.err;
    }
}

}  // namespace
}  // namespace terrakiln::testing
