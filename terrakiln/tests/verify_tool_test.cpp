// `terrakiln verify`: a finished bake held against what its sidecar records.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "terrakiln/tests/manual_page.hpp"
#include "terrakiln/tests/tool_fixture.hpp"

namespace terrakiln::testing {
namespace {

// The exit status expected of verify when the bake differs from its sidecar, as against 0 for a
// match and 2 for a refused command line.
constexpr int kMismatch = 5;

// No landblocks are passed: verify takes them from the sidecar, and giving them on the command
// line is refused, as the last test checks.
std::vector<std::string> verify_args(const Workspace& ws) {
    return {"verify", "--dat-dir", ws.dats.string(), "--out", ws.out.string()};
}

// A workspace whose output holds a finished bake of `landblocks`.
void bake(const Workspace& ws, const std::string& landblocks = "0x0001,0xA9B4") {
    const ToolRun run = run_tool(ws.bake_args(landblocks));
    // A fatal assertion returns from this helper only, so a test whose bake fails is marked failed
    // but still runs its remaining lines.
    ASSERT_EQ(run.exit_code, 0) << run.err;
}

// Changes the first occurrence only. Text that is not found fails the test, so a case cannot
// quietly run against an unedited file when the sidecar's wording changes.
void replace_in(const std::filesystem::path& file, const std::string& from, const std::string& to) {
    std::string text = read_text(file);
    const auto at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
    write_text(file, text);
}

// The baseline for the cases below: the same two landblocks, untouched, give status 0, nothing on
// standard error and one summary line. The three inputs are the portal, local and cell archives.
TEST(VerifyTool, AnUntouchedBakeMatches) {
    const Workspace ws(clean_set({0x0001, 0xA9B4}));
    bake(ws);
    // Taken between the bake and the verify run, so that any file verify adds, removes or rewrites
    // in the output shows as a difference at the end.
    const Snapshot before = snapshot(ws.out);
    const ToolRun run = run_tool(verify_args(ws));
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "terrakiln: '" + ws.out.string() +
                           "' matches its sidecar: 3 inputs, 2 scenery files\n");
    EXPECT_EQ(snapshot(ws.out), before) << "verify writes nothing";
}

// One way of spoiling a finished bake and what verify must say about it. The change runs after the
// bake and before verify. The last two fields have defaults, so only the cases that need them
// spell them out; as the fields are positional, a case shown on the page must also give its bound.
struct Tamper {
    const char* name;
    std::function<void(const Workspace&)> change;
    std::vector<std::string> lines;  // every line on standard error; DATS and OUT stand for paths
    // A run that could block (a FIFO opened without O_NONBLOCK waits for a writer for ever) is
    // bounded to seconds, so that the block fails the case by an assertion.
    std::chrono::seconds bound = run_bound;
    // Its lines are shown in terrakiln(1), word for word (paths as OUT and DIR, digests as ...).
    bool on_page = false;
};

// What a malformed scenery file's line or landblocks line should be, as the messages say it.
const std::string kSceneryLine =
    "a scenery file's SHA-256 in 64 lowercase hexadecimal digits, two spaces and the name of the "
    "file of the landblock listed at that place";
const std::string kLandblocksLine =
    "landblocks, a TAB and the landblocks as 0x and 4 uppercase hexadecimal digits, ascending, "
    "comma-separated";

// A line of the tool's as the page shows it: the workspace's paths as OUT and DIR, every
// SHA-256 as "...".
std::string as_on_page(const Workspace& ws, std::string line) {
    for (const auto& [path, shown] :
         {std::pair<std::string, std::string>{ws.out.string(), "OUT"}, {ws.dats.string(), "DIR"}}) {
        for (auto at = line.find(path); at != std::string::npos; at = line.find(path, at)) {
            line.replace(at, path.size(), shown);
        }
    }
    // A digest quoted after an escaped TAB ('name\x09DIGEST') is one too.
    static const std::regex digest(R"((^|\\x09|[^0-9a-fA-F])[0-9a-fA-F]{64}(?![0-9a-fA-F]))");
    // The first group puts back whatever stood before the digest. The escaped TAB needs its own
    // alternative because \x09 ends in 9, itself a hexadecimal digit, which the character class
    // would refuse. The lookahead keeps a run of more than 64 digits from being taken for a
    // digest. Both letter cases match, since some messages quote a digest in upper case.
    return std::regex_replace(line, digest, "$1...");
}

std::string upper(std::string text) {
    for (char& c : text) {
        // toupper is undefined for negative values other than EOF, which a plain char can hold,
        // hence the detour through unsigned char.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

// The digest with its first digit changed, as the case that edits it by hand does.
std::string edited_digest(std::string digest) {
    // The result differs from the input whatever the first digit is (0 becomes 1, 7 becomes 0) and
    // is still lowercase hexadecimal, so the sidecar line stays well formed and only the
    // comparison of digests can fail.
    digest[0] = digest[0] == '0' ? '1' : '0';
    return digest;
}

// Each case gets a fresh workspace and bake, notes the digests, applies its change, fills the
// holes in the expected lines and compares them with the whole of standard error. The sidecar's
// lines, which the messages count from 1, are three archives, the region, the bake mode, the
// generator, the landblocks and then one line for each scenery file: nine for the two landblocks
// baked here.
TEST(VerifyTool, EachDifferenceIsOneLineNamingWhatDiffers) {
    // For the cases with a single difference; those with two write out the plural themselves.
    const std::string summary_one = "terrakiln: 'OUT' does not match its sidecar (1 difference)";
    const std::vector<Tamper> cases = {
        {"one byte of an archive changed",
         [](const Workspace& ws) {
             std::string bytes = read_text(ws.dats / "client_cell_1.dat");
             // Flipping the lowest bit changes the byte whatever its value and keeps the file's
             // length, so a check of sizes alone would miss it.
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
             // The local archive is changed first but reported second: the expected lines put the
             // portal archive first, whatever the order of the changes.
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
             // The archive itself is untouched here. The edited digest still has the right form,
             // so verify must report a mismatch and not a malformed line.
             replace_in(ws.out / "bake-source.sha256", digest, edited_digest(digest));
         },
         {"error: 'DATS/client_cell_1.dat': its SHA-256 is CELL, the sidecar records 'EDITED'",
          summary_one}},
        {"the generator line edited by hand",
         [](const Workspace& ws) {
             replace_in(ws.out / "bake-source.sha256", "terrakiln-cli/0.1.0", "terrakiln-cli/9");
         },
         {"error: 'OUT/bake-source.sha256' records generator 'terrakiln-cli/9', this tool bakes "
          "with terrakiln-cli/0.1.0",
          summary_one}},
        {"the mode line edited by hand",
         [](const Workspace& ws) {
             replace_in(ws.out / "bake-source.sha256", "bake-mode\tace-compat",
                        "bake-mode\tretail");
         },
         {"error: 'OUT/bake-source.sha256' records bake mode 'retail', this tool bakes with "
          "ace-compat",
          summary_one}},
        {"a landblock added to the sidecar by hand",
         [](const Workspace& ws) {
             replace_in(ws.out / "bake-source.sha256", "0x0001,0xA9B4", "0x0001,0x0002,0xA9B4");
         },
         {"error: 'OUT/bake-source.sha256': line 9, 'SCENERY_A9B4  0xA9B4.scenery.jsonl', is not "
          "as terrakiln writes it: it should be " +
              kSceneryLine,
          summary_one}},
        {"a scenery file removed",
         [](const Workspace& ws) { std::filesystem::remove(ws.out / "0x0001.scenery.jsonl"); },
         {"error: 'OUT/0x0001.scenery.jsonl' is missing (the sidecar records 0x0001 as baked)",
          summary_one},
         run_bound,
         true},
        {"a scenery file replaced by a directory",
         [](const Workspace& ws) {
             std::filesystem::remove(ws.out / "0xA9B4.scenery.jsonl");
             // The name still exists, so a test for existence alone would pass; the message has to
             // say what kind of entry stands there.
             std::filesystem::create_directory(ws.out / "0xA9B4.scenery.jsonl");
         },
         {"error: 'OUT/0xA9B4.scenery.jsonl' is a directory, not a regular file (the sidecar "
          "records 0xA9B4 as baked)",
          summary_one},
         run_bound,
         true},
        {"a scenery file replaced by a FIFO",
         [](const Workspace& ws) {
             std::filesystem::remove(ws.out / "0xA9B4.scenery.jsonl");
             ASSERT_EQ(::mkfifo((ws.out / "0xA9B4.scenery.jsonl").c_str(), 0644), 0);
         },
         {"error: 'OUT/0xA9B4.scenery.jsonl' is a FIFO, not a regular file (the sidecar records "
          "0xA9B4 as baked)",
          summary_one},
         std::chrono::seconds(3)},
        {"a scenery file replaced by a symbolic link to its own bytes",
         [](const Workspace& ws) {
             // The bytes reached through the link have the recorded digest, so a check that
             // followed it would find a match; the entry itself has to be examined. The link is
             // relative and resolves inside the output directory. The renamed file stays there as
             // an extra entry and is not counted as a difference.
             std::filesystem::rename(ws.out / "0xA9B4.scenery.jsonl", ws.out / "elsewhere");
             std::filesystem::create_symlink("elsewhere", ws.out / "0xA9B4.scenery.jsonl");
         },
         {"error: 'OUT/0xA9B4.scenery.jsonl' is a symbolic link, not a regular file (the sidecar "
          "records 0xA9B4 as baked)",
          summary_one}},
        {"one byte of a scenery file changed",
         [](const Workspace& ws) {
             std::string text = read_text(ws.out / "0x0001.scenery.jsonl");
             // As with the archive above, one flipped bit leaves the length alone, so only the
             // digest can show the change.
             text[text.size() / 2] = static_cast<char>(text[text.size() / 2] ^ 1);
             write_text(ws.out / "0x0001.scenery.jsonl", text);
         },
         {"error: 'OUT/0x0001.scenery.jsonl': its SHA-256 is NOW_0001, the sidecar records "
          "'SCENERY_0001'",
          summary_one},
         run_bound,
         true},
        {"a scenery file emptied",
         [](const Workspace& ws) { write_text(ws.out / "0x0001.scenery.jsonl", ""); },
         {"error: 'OUT/0x0001.scenery.jsonl': its SHA-256 is NOW_0001, the sidecar records "
          "'SCENERY_0001'",
          summary_one}},
        {"a scenery file cut short",
         [](const Workspace& ws) {
             const std::string text = read_text(ws.out / "0x0001.scenery.jsonl");
             // Drops just the last byte, the smallest cut there is, so the test does not depend on
             // how the lines inside the file are laid out.
             write_text(ws.out / "0x0001.scenery.jsonl", text.substr(0, text.size() - 1));
         },
         {"error: 'OUT/0x0001.scenery.jsonl': its SHA-256 is NOW_0001, the sidecar records "
          "'SCENERY_0001'",
          summary_one}},
        {"a scenery file grown, and another removed",
         [](const Workspace& ws) {
             // The file of 0xA9B4 is changed before that of 0x0001 is removed, yet 0x0001 is
             // expected first: differences come in the order of the landblocks, not of their kind.
             write_text(ws.out / "0xA9B4.scenery.jsonl",
                        read_text(ws.out / "0xA9B4.scenery.jsonl") + "\n");
             std::filesystem::remove(ws.out / "0x0001.scenery.jsonl");
         },
         {"error: 'OUT/0x0001.scenery.jsonl' is missing (the sidecar records 0x0001 as baked)",
          "error: 'OUT/0xA9B4.scenery.jsonl': its SHA-256 is NOW_A9B4, the sidecar records "
          "'SCENERY_A9B4'",
          "terrakiln: 'OUT' does not match its sidecar (2 differences)"}},
        {"a scenery file's digest in the sidecar spelt in upper case by hand",
         [](const Workspace& ws) {
             const std::string digest = sha256sum(ws.out / "0x0001.scenery.jsonl");
             // The digest's value is still right, only its spelling is not. It must be refused as
             // a malformed line and not accepted as equal, since the scenery file has not changed.
             replace_in(ws.out / "bake-source.sha256", digest, upper(digest));
         },
         {"error: 'OUT/bake-source.sha256': line 8, 'UPPER_0001  0x0001.scenery.jsonl', is not as "
          "terrakiln writes it: it should be " +
              kSceneryLine,
          summary_one}},
        {"a landblock id spelt in lower case by hand",
         [](const Workspace& ws) {
             replace_in(ws.out / "bake-source.sha256", "0x0001,0xA9B4", "0x0001,0xa9b4");
         },
         {"error: 'OUT/bake-source.sha256': line 7, 'landblocks\\x090x0001,0xa9b4', is not as "
          "terrakiln writes it: it should be " +
              kLandblocksLine,
          summary_one}},
        {"a sidecar line removed by hand",
         [](const Workspace& ws) {
             replace_in(ws.out / "bake-source.sha256", "region-did\t0x13000000\n", "");
         },
         {"error: 'OUT/bake-source.sha256': line 4, 'bake-mode\\x09ace-compat', is not as "
          "terrakiln writes it: it should be region-did, a TAB and the region's id as 0x and 8 "
          "uppercase hexadecimal digits",
          summary_one},
         run_bound,
         true},
        {"an input's digest spelt in upper case by hand",
         [](const Workspace& ws) {
             const std::string digest = sha256sum(ws.dats / "client_portal.dat");
             // The same rule for an archive's line as for a scenery file's. The message quotes the
             // line with its TAB written as \x09, which keeps it visible in the expected text.
             replace_in(ws.out / "bake-source.sha256", digest, upper(digest));
         },
         {"error: 'OUT/bake-source.sha256': line 1, 'client_portal.dat\\x09UPPER_PORTAL', is not "
          "as terrakiln writes it: it should be an archive's file name, a TAB and its SHA-256 in "
          "64 lowercase hexadecimal digits",
          summary_one}},
        {"a carriage return at the end of the mode line",
         [](const Workspace& ws) {
             // A carriage return gets a message of its own, since the quoted line would otherwise
             // look right; it is shown escaped as \x0d.
             replace_in(ws.out / "bake-source.sha256", "ace-compat\n", "ace-compat\r\n");
         },
         {"error: 'OUT/bake-source.sha256': line 5, 'bake-mode\\x09ace-compat\\x0d', is not as "
          "terrakiln writes it: it ends in a carriage return (terrakiln ends lines with a line "
          "feed alone)",
          summary_one}},
        {"every line ended with CR LF",
         [](const Workspace& ws) {
             std::string text;
             for (const char c : read_text(ws.out / "bake-source.sha256")) {
                 // All nine lines are now wrong, but the expected output names just the first and
                 // counts one difference, so a sidecar converted as a whole does not flood the
                 // report.
                 text += c == '\n' ? std::string("\r\n") : std::string(1, c);
             }
             write_text(ws.out / "bake-source.sha256", text);
         },
         {"error: 'OUT/bake-source.sha256': line 1, 'client_portal.dat\\x09PORTAL\\x0d', is not "
          "as terrakiln writes it: it ends in a carriage return (terrakiln ends lines with a line "
          "feed alone)",
          summary_one},
         run_bound,
         true},
        {"landblocks listed out of order by hand",
         [](const Workspace& ws) {
             replace_in(ws.out / "bake-source.sha256", "0x0001,0xA9B4", "0xA9B4,0x0001");
         },
         {"error: 'OUT/bake-source.sha256': line 7, 'landblocks\\x090xA9B4,0x0001', is not as "
          "terrakiln writes it: it should be " +
              kLandblocksLine,
          summary_one}},
        {"a line added after the last scenery file's",
         [](const Workspace& ws) {
             write_text(ws.out / "bake-source.sha256",
                        read_text(ws.out / "bake-source.sha256") + "more\n");
         },
         {"error: 'OUT/bake-source.sha256': line 10, 'more', is not as terrakiln writes it: it "
          "should be nothing: the sidecar ends with the last scenery file's line",
          summary_one}},
        {"the sidecar's last line feed removed",
         [](const Workspace& ws) {
             const std::string text = read_text(ws.out / "bake-source.sha256");
             // The last line is complete except for its line feed, which is required: without it a
             // sidecar cut off at exactly that point would pass for a whole one.
             write_text(ws.out / "bake-source.sha256", text.substr(0, text.size() - 1));
         },
         {"error: 'OUT/bake-source.sha256': its last line does not end in a line feed",
          summary_one}},
        {"the sidecar cut short",
         [](const Workspace& ws) {
             const std::string text = read_text(ws.out / "bake-source.sha256");
             write_text(ws.out / "bake-source.sha256",
                        text.substr(0, text.find('\n', text.find('\n') + 1) + 1));
         },
         {"error: 'OUT/bake-source.sha256': it ends after line 2, where terrakiln writes an "
          "archive's file name, a TAB and its SHA-256 in 64 lowercase hexadecimal digits next",
          summary_one},
         run_bound,
         true},
        {"the sidecar cut short among the scenery files' lines",
         [](const Workspace& ws) {
             const std::string text = read_text(ws.out / "bake-source.sha256");
             write_text(ws.out / "bake-source.sha256",
                        text.substr(0, text.rfind('\n', text.size() - 2) + 1));
         },
         {"error: 'OUT/bake-source.sha256': it ends after line 8, where terrakiln writes " +
              std::string(kSceneryLine) + " next",
          summary_one}},
        {"no sidecar",
         [](const Workspace& ws) { std::filesystem::remove(ws.out / "bake-source.sha256"); },
         {"error: 'OUT/bake-source.sha256' is missing: the output holds no finished bake",
          summary_one},
         run_bound,
         true},
        {"a FIFO in the sidecar's place",
         [](const Workspace& ws) {
             // Opening a FIFO to read can wait for a writer, and none comes here, so this case has
             // the short bound as well.
             std::filesystem::remove(ws.out / "bake-source.sha256");
             ASSERT_EQ(::mkfifo((ws.out / "bake-source.sha256").c_str(), 0644), 0);
         },
         {"error: 'OUT/bake-source.sha256' is not a sidecar this tool wrote (not a regular file "
          "of at most 16777216 bytes)",
          summary_one},
         std::chrono::seconds(3),
         true},
        {"a directory in the sidecar's place",
         [](const Workspace& ws) {
             std::filesystem::remove(ws.out / "bake-source.sha256");
             // Expects the same message as the FIFO: for the sidecar, what matters is that it is
             // not a regular file, not which other kind it is.
             std::filesystem::create_directory(ws.out / "bake-source.sha256");
         },
         {"error: 'OUT/bake-source.sha256' is not a sidecar this tool wrote (not a regular file "
          "of at most 16777216 bytes)",
          summary_one}},
        {"no output directory",
         [](const Workspace& ws) { std::filesystem::remove_all(ws.out); },
         {"error: cannot read the output directory 'OUT': No such file or directory", summary_one}},
        {"no DAT directory",
         [](const Workspace& ws) { std::filesystem::remove_all(ws.dats); },
         {"error: cannot read the DAT directory 'DATS': No such file or directory", summary_one}},
    };
    const std::vector<std::string> page = manual_page_example_lines();
    for (const Tamper& c : cases) {
        SCOPED_TRACE(c.name);
        const Workspace ws(clean_set({0x0001, 0xA9B4}));
        bake(ws);
        // These digests have to be taken before the change is made. Afterwards the files may be
        // altered or gone, and the expected lines would compare the new digests with themselves.
        const std::string recorded = sha256sum(ws.dats / "client_cell_1.dat");
        const std::string recorded_local = sha256sum(ws.dats / "client_local_English.dat");
        const std::string recorded_portal = sha256sum(ws.dats / "client_portal.dat");
        const std::string scenery_0001 = sha256sum(ws.out / "0x0001.scenery.jsonl");
        const std::string scenery_a9b4 = sha256sum(ws.out / "0xA9B4.scenery.jsonl");
        c.change(ws);
        // Gives an empty string unless the name is a regular file. Some cases remove a scenery
        // file or put a directory or a FIFO in its place, and hashing a FIFO would block the test
        // itself.
        const auto digest_in_out = [&ws](const char* name) {
            return std::filesystem::is_regular_file(ws.out / name) ? sha256sum(ws.out / name)
                                                                   : std::string();
        };
        // Existence is enough for the archives: the cases change their bytes or remove them, but
        // do not replace them with another kind of entry.
        const auto digest_now = [&ws](const char* name) {
            return std::filesystem::exists(ws.dats / name) ? sha256sum(ws.dats / name)
                                                           : std::string();
        };
        std::vector<std::string> expected;
        for (std::string line : c.lines) {
            line = ws.filled(line);
            // The order matters where one hole is part of another. If RECORDED came before
            // RECORDED_LOCAL, the longer hole would turn into the cell archive's digest followed
            // by _LOCAL; LOCAL and PORTAL likewise have to come after the longer names that
            // contain them.
            for (const auto& [hole, value] : std::vector<std::pair<std::string, std::string>>{
                     {"RECORDED_LOCAL", recorded_local},
                     {"RECORDED", recorded},
                     {"CELL", digest_now("client_cell_1.dat")},
                     {"LOCAL", digest_now("client_local_English.dat")},
                     {"EDITED", edited_digest(recorded)},
                     {"UPPER_PORTAL", upper(recorded_portal)},
                     {"PORTAL", recorded_portal},
                     {"UPPER_0001", upper(scenery_0001)},
                     {"SCENERY_0001", scenery_0001},
                     {"SCENERY_A9B4", scenery_a9b4},
                     {"NOW_0001", digest_in_out("0x0001.scenery.jsonl")},
                     {"NOW_A9B4", digest_in_out("0xA9B4.scenery.jsonl")}}) {
                // Replacing one occurrence is enough, as no expected line uses the same hole
                // twice.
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
        // Compares the complete list, so an extra line, a lost one or a different order fails, not
        // just different wording.
        EXPECT_EQ(lines_of(run.err), expected);
        EXPECT_EQ(run.out, "");
        if (c.on_page) {
            for (const std::string& line : lines_of(run.err)) {
                // Checks what the tool really printed against the manual page, so the page's
                // examples cannot drift from the messages.
                const std::string shown = as_on_page(ws, line);
                EXPECT_NE(std::find(page.begin(), page.end(), shown), page.end())
                    << "terrakiln(1) shows no example line " << shown;
            }
        }
    }
}

// A killed bake's hidden temporaries are no difference: counted, one named, the status as
// without them, and said after the differences when there are some.
TEST(VerifyTool, LeftoverTemporariesAreCountedAndNamedButNoDifference) {
    const std::vector<std::string> page = manual_page_example_lines();
    // The second case creates its temporaries out of name order, yet the expected note names the
    // one for 0x0001, which sorts first. The choice therefore may not depend on the order of
    // creation.
    const struct {
        const char* name;
        std::vector<std::string> temporaries;
        bool scenery_removed;
        std::vector<std::string> lines;
    } cases[] = {
        {"one temporary",
         {".0x0001.scenery.jsonl.tmp-4242-0"},
         false,
         {"terrakiln: 'OUT' holds 1 hidden temporary that a killed bake left "
          "('OUT/.0x0001.scenery.jsonl.tmp-4242-0'); they are not part of the bake, and the next "
          "bake into it removes them"}},
        {"three temporaries, one of the sidecar, and a difference",
         {".0xA9B4.scenery.jsonl.tmp-7-1", ".bake-source.sha256.tmp-7-2",
          ".0x0001.scenery.jsonl.tmp-7-0"},
         true,
         {"error: 'OUT/0x0001.scenery.jsonl' is missing (the sidecar records 0x0001 as baked)",
          "terrakiln: 'OUT' holds 3 hidden temporaries that a killed bake left "
          "('OUT/.0x0001.scenery.jsonl.tmp-7-0' among them); they are not part of the bake, and "
          "the next bake into it removes them",
          "terrakiln: 'OUT' does not match its sidecar (1 difference)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Workspace ws(clean_set({0x0001, 0xA9B4}));
        bake(ws);
        for (const std::string& name : c.temporaries) {
            write_text(ws.out / name, "part of a scenery file");
        }
        // Not the tool's own names: no note.
        write_text(ws.out / ".notes.tmp-1-1", "a user's file");
        // A directory with a temporary's pattern of name must not be counted either: the expected
        // notes still say 1 and 3.
        std::filesystem::create_directory(ws.out / ".0x0002.scenery.jsonl.tmp-1-1");
        if (c.scenery_removed) {
            std::filesystem::remove(ws.out / "0x0001.scenery.jsonl");
        }
        const ToolRun run = run_tool(verify_args(ws));
        // Temporaries alone leave the status at 0 and the usual summary on standard output; only
        // the removed scenery file turns the run into a mismatch.
        EXPECT_EQ(run.exit_code, c.scenery_removed ? kMismatch : 0) << run.err;
        std::vector<std::string> expected;
        for (const std::string& line : c.lines) {
            expected.push_back(ws.filled(line));
        }
        EXPECT_EQ(lines_of(run.err), expected);
        EXPECT_EQ(run.out, c.scenery_removed
                               ? ""
                               : "terrakiln: '" + ws.out.string() +
                                     "' matches its sidecar: 3 inputs, 2 scenery files\n");
    }
    // A separate workspace holding just the one temporary, so that the note is the only line on
    // standard error and can be looked up on the manual page.
    const Workspace ws(clean_set({0x0001, 0xA9B4}));
    bake(ws);
    write_text(ws.out / ".0x0001.scenery.jsonl.tmp-4242-0", "part");
    const ToolRun run = run_tool(verify_args(ws));
    // Fatal, because the next check takes the first line and would read past the end of an empty
    // list.
    ASSERT_EQ(lines_of(run.err).size(), 1U) << run.err;
    EXPECT_NE(std::find(page.begin(), page.end(), as_on_page(ws, lines_of(run.err)[0])), page.end())
        << "terrakiln(1) shows no example line " << as_on_page(ws, run.err);
    // The next bake removes them, as the note says.
    bake(ws);
    EXPECT_FALSE(std::filesystem::exists(ws.out / ".0x0001.scenery.jsonl.tmp-4242-0"));
}

// The sidecar as a bake wrote it before it recorded the scenery files' digests: its first seven
// lines.
void make_earlier_form(const Workspace& ws) {
    const std::string text = read_text(ws.out / "bake-source.sha256");
    std::size_t end = 0;
    for (int line = 0; line < 7; ++line) {
        end = text.find('\n', end) + 1;
    }
    write_text(ws.out / "bake-source.sha256", text.substr(0, end));
}

// Follows one workspace through the life of an earlier-form sidecar: accepted with a note although
// a scenery file was changed, rejected once a scenery file is gone, and brought up to date by the
// next bake.
TEST(VerifyTool, AnEarlierFormSidecarIsCheckedForWhatItListsAndSaysSo) {
    const std::vector<std::string> page = manual_page_example_lines();
    const Workspace ws(clean_set({0x0001, 0xA9B4}));
    bake(ws);
    make_earlier_form(ws);
    // A changed scenery file is not seen: the sidecar records no digest of it.
    write_text(ws.out / "0x0001.scenery.jsonl", "changed");
    // Kept as one string because it is expected three ways: as the whole of standard error, on the
    // manual page, and among the lines of a mismatch.
    const std::string note =
        "terrakiln: '" + ws.out.string() +
        "/bake-source.sha256' records no digest of the scenery files (a "
        "sidecar of the earlier form): the 2 scenery files are checked for "
        "being there, their contents are not vouched for; the next bake into '" +
        ws.out.string() + "' rewrites them";
    const ToolRun matched = run_tool(verify_args(ws));
    EXPECT_EQ(matched.exit_code, 0) << matched.err;
    EXPECT_EQ(matched.err, note + "\n");
    EXPECT_NE(std::find(page.begin(), page.end(), as_on_page(ws, note)), page.end())
        << "terrakiln(1) shows no example line " << as_on_page(ws, note);

    // The sidecar still lists the landblocks, so a scenery file's absence is noticed even without
    // a digest. The note is then expected between the difference and the closing summary.
    std::filesystem::remove(ws.out / "0xA9B4.scenery.jsonl");
    const ToolRun missing = run_tool(verify_args(ws));
    EXPECT_EQ(missing.exit_code, kMismatch) << missing.err;
    EXPECT_EQ(lines_of(missing.err),
              (std::vector<std::string>{
                  ws.filled("error: 'OUT/0xA9B4.scenery.jsonl' is missing (the sidecar records "
                            "0xA9B4 as baked)"),
                  note, ws.filled("terrakiln: 'OUT' does not match its sidecar (1 difference)")}));

    // A re-bake over it writes every file anew and records their digests.
    write_text(ws.out / "0xA9B4.scenery.jsonl", "also changed");
    bake(ws);
    // The seven lines of the earlier form plus one for each of the two landblocks.
    EXPECT_EQ(lines_of(read_text(ws.out / "bake-source.sha256")).size(), 9U);
    // Both files held false contents before the bake. Had it kept them and only recorded their
    // digests, verify would match all the same, so their text has to be checked as well.
    EXPECT_NE(read_text(ws.out / "0x0001.scenery.jsonl"), "changed");
    EXPECT_NE(read_text(ws.out / "0xA9B4.scenery.jsonl"), "also changed");
    const ToolRun rebaked = run_tool(verify_args(ws));
    EXPECT_EQ(rebaked.exit_code, 0) << rebaked.err;
    EXPECT_EQ(rebaked.err, "");
}

// A sidecar as standard tools read it: sha256sum -c checks every scenery file it lists.
TEST(VerifyTool, SHA256SumChecksTheSceneryFilesTheSidecarLists) {
    const Workspace ws(clean_set({0x0001, 0xA9B4}));
    bake(ws);
    // The word after the script becomes $0 and the output path $1, so the path needs no quoting of
    // its own. The change of directory is needed because the sidecar holds bare file names, and
    // exec makes the exit status that of sha256sum.
    const auto check = [&ws] {
        return testsupport::run_child_or_throw(
            {.program = "/bin/sh",
             .args = {"-c", "cd \"$1\" && exec sha256sum -c --quiet bake-source.sha256", "sh",
                      ws.out.string()},
             .output = testsupport::ChildOutput::separate});
    };
    const testsupport::ChildOutcome clean = check();
    // The sidecar's first seven lines are not in checksum format. Without --strict, sha256sum only
    // warns about such lines on standard error and still exits with 0, so that stream is not
    // expected to be empty.
    EXPECT_EQ(clean.exit_code(), 0) << clean.output << clean.errors;
    write_text(ws.out / "0x0001.scenery.jsonl", "changed");
    const testsupport::ChildOutcome changed = check();
    EXPECT_EQ(changed.exit_code(), 1) << changed.output << changed.errors;
    // With --quiet the files that match are not listed, so the changed one is the only line. The
    // streams are captured apart, which keeps the format warnings out of this comparison.
    EXPECT_EQ(changed.output, "0x0001.scenery.jsonl: FAILED\n") << changed.errors;
}

TEST(VerifyTool, RefusedCommandLinesAreStatusTwo) {
    // Verify needs both directories and takes no landblocks, mode or further argument, and its
    // name has to come first. The paths d and o are placeholders and no workspace is made: each
    // command line is to be refused for its form.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"verify"},
             {"verify", "--dat-dir", "d"},
             {"verify", "--dat-dir", "d", "--out", "o", "--landblocks", "0xA9B4"},
             {"verify", "--dat-dir", "d", "--out", "o", "--mode", "ace-compat"},
             {"verify", "--dat-dir", "d", "--out", "o", "extra"},
             {"--dat-dir", "d", "--out", "o", "verify"}}) {
        const ToolRun run = run_tool(args);
        EXPECT_EQ(run.exit_code, 2) << run.err;
        // Looks only for the closing hint, since the wording before it differs with the mistake.
        EXPECT_NE(run.err.find("Try 'terrakiln --help'"), std::string::npos) << run.err;
    }
}

}  // namespace
}  // namespace terrakiln::testing
