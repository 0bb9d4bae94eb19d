// Runs the suite against fake bake tools and checks its verdict, report and failure message:
// the suite is only worth what it catches, and it must never fail a sound tool.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "foundation/temp_dir.hpp"
#include "terrakiln_preflight/fixtures/dat_writer.hpp"
#include "terrakiln_preflight/fixtures/records.hpp"
#include "terrakiln_preflight/support/sha256.hpp"
#include "tests/suite_test_names.hpp"
#include "testsupport/child_run.hpp"
#include "testsupport/temp_dir.hpp"

namespace judgement {
namespace {

namespace fs = std::filesystem;
namespace tp = terrakiln_preflight;

using suite_test_names::accept_test;
using suite_test_names::reject_test;

// The digest helper takes characters, so the bytes are viewed as such in place, without a copy.
std::string sha256_hex(const tp::Bytes& bytes) {
    return tp::sha256_hex(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// The digest the suite expects for the acceptance test's portal and cell archives.
std::string portal_digest() {
    // The digest covers the whole archive image, not just the payload, so the record id and the
    // layout made by build_dat_image count too.
    const std::array<tp::RecordEntry, 1> records{
        tp::RecordEntry{tp::region_record_id, tp::region_payload()}};
    return sha256_hex(tp::build_dat_image(records));
}
std::string cell_digest() {
    const std::array<tp::RecordEntry, 1> records{
        tp::RecordEntry{tp::landblock_record_id, tp::landblock_payload()}};
    return sha256_hex(tp::build_dat_image(records));
}

// A fresh TMPDIR for each suite run, so the run's workspaces can be checked gone afterwards.
class SuiteSandbox {
  public:
    const fs::path& dir() const { return dir_.path(); }
    bool empty() const { return fs::is_empty(dir_.path()); }

  private:
    foundation::TempDir dir_ = testsupport::make_temp_dir("judgement");
};

struct SuiteRun {
    int exit_code = -1;  // -1 when the suite did not exit normally
    std::string output;  // standard output and standard error, interleaved
};

// Runs `program` with `args`, the test process's environment with `env` set on top, and waits.
SuiteRun run_suite(const fs::path& program, std::vector<std::string> args,
                   std::vector<std::pair<std::string, std::string>> env) {
    testsupport::ChildOutcome outcome = testsupport::run_child_or_throw(
        {.program = program, .args = std::move(args), .env = std::move(env)});
    return {outcome.exit_code(), std::move(outcome.output)};
}

// One table row: `fake` selects the tool's behaviour through FAKE_BAKE_CASE and `test` the single
// suite test to run. `passes` is the verdict expected from the suite, which for the rejection test
// means that the tool refused. The pair of `fake` and `test` must be unique, because the generated
// test name is built from both.
struct Case {
    const char* fake;
    const char* test;
    bool passes;
    std::vector<std::string> expected;  // fragments of the report, in any order
    std::vector<std::string> absent{};  // fragments that must not appear
};

// Lets googletest print a row by its fake's name in its messages.
std::ostream& operator<<(std::ostream& out, const Case& c) {
    return out << c.fake;
}

// In these raw strings `\t` is a backslash and a letter, because the report quotes the assertion
// as source text. The digest fragments below use ordinary literals, where it is a real tab.
const std::string region_message =
    R"(assertion failed: sidecar.contains("region-did\t0x13000000"))";
const std::string mode_message = R"(assertion failed: sidecar.contains("bake-mode\tace-compat"))";
const std::string generator_message =
    R"(assertion failed: sidecar.contains("terrakiln-cli/0.1.0"))";

std::vector<Case> cases() {
    const std::string portal_missing =
        "sidecar missing `client_portal.dat\t" + portal_digest() + "`; full sidecar:\n";
    return {
        {"good", accept_test, true, {}},
        {"good", reject_test, false, {"expected non-zero exit; stdout= stderr=\n"}},
        {"no_outputs",
         accept_test,
         false,
         {"expected JSONL at ", "/out/0xA9B4.scenery.jsonl (stderr=)"},
         {"expected sidecar"}},
        {"exit1_with_outputs",
         accept_test,
         false,
         {"expected exit 0; status=ExitStatus(unix_wait_status(256)) stdout=OUT stderr=ERR"}},
        {"killed_with_outputs",
         accept_test,
         false,
         {"expected exit 0; status=ExitStatus(unix_wait_status(9)) stdout=partial stderr="}},
        {"scenery_is_dir", accept_test, true, {}},
        {"dangling_scenery_link",
         accept_test,
         false,
         {"expected JSONL at ", "/out/0xA9B4.scenery.jsonl (stderr=)"},
         {"expected sidecar"}},
        {"sidecar_is_dir", accept_test, false, {"read sidecar: Is a directory"}},
        {"sidecar_is_dev_zero",
         accept_test,
         false,
         {"read sidecar: not a regular file but a character device"}},
        {"sidecar_invalid_utf8",
         accept_test,
         false,
         {"read sidecar: stream did not contain valid UTF-8"}},
        // A sidecar of exactly the limit is read; one byte more is refused by its size.
        {"sidecar_at_limit", accept_test, true, {}},
        {"sidecar_past_limit",
         accept_test,
         false,
         {"read sidecar: ",
          "/out/bake-source.sha256 is 1048577 bytes, more than the sidecar limit of 1048576 "
          "bytes\n"}},
        // 64 KiB without the portal's line: quoted by its first and last 16 KiB.
        {"long_sidecar_without_portal",
         accept_test,
         false,
         {portal_missing + "note\tstart\nxxxxxxxx", "x[... 32768 bytes left out ...]x",
          "note\tend\n"},
         {"note\tmiddle"}},
        {"uppercase_digests", accept_test, false, {portal_missing}},
        {"digest_lines_shuffled_with_extras", accept_test, true, {}},
        {"digest_separated_by_space", accept_test, false, {portal_missing}},
        {"digest_separated_by_two_tabs", accept_test, false, {portal_missing}},
        {"cell_and_local_lines_missing",
         accept_test,
         false,
         {"sidecar missing `client_cell_1.dat\t" + cell_digest() + "`; full sidecar:\n"},
         {"sidecar missing `client_local"}},
        {"region_missing", accept_test, false, {region_message}},
        {"mode_and_generator_missing", accept_test, false, {mode_message}, {generator_message}},
        {"generator_missing", accept_test, false, {generator_message}},
        {"rewrites_portal_dat", accept_test, false, {portal_missing}},
        {"dangling_sidecar_link",
         accept_test,
         false,
         {"expected sidecar at ", "/out/bake-source.sha256 (stderr=)"}},
        {"stderr_flood_then_good", accept_test, true, {}},
        {"refuses", reject_test, true, {}},
        {"no_preflight",
         reject_test,
         false,
         {"expected non-zero exit; stdout=baked stderr=error: client_portal.dat: record "
          "0x01FF0001 is modder-allocated\n"}},
        {"exit2_silent", reject_test, false, {"stderr missing `modder-allocated`; got: \n"}},
        {"words_on_stdout_only", reject_test, true, {}},
        {"class_ends_stdout_id_on_stderr", reject_test, true, {}},
        {"class_split_across_streams",
         reject_test,
         false,
         {"stderr missing `modder-allocated`; got: 0x01FF0001 is modder-\nallocated"}},
        {"id_lowercase",
         reject_test,
         false,
         {"stderr missing the offending id `0x01FF0001`; got: \nrecord 0x01ff0001 is "
          "modder-allocated\n"}},
        {"id_without_leading_zero",
         reject_test,
         false,
         {"stderr missing the offending id `0x01FF0001`; got: \nrecord 0x1FF0001 is "
          "modder-allocated\n"}},
        // The id check is a substring test, as the contract says.
        {"id_with_trailing_digit", reject_test, true, {}},
        // The modder-allocated record must be reported whatever else the tool reports first.
        {"stops_at_missing_region",
         reject_test,
         false,
         {"stderr missing `modder-allocated`; got: \nerror: client_portal.dat: no region record "
          "0x13000000\n"}},
        {"reports_all_three_problems", reject_test, true, {}},
        {"killed_after_words", reject_test, true, {}},
        {"scenery_without_sidecar", reject_test, true, {}},
        {"refuses_but_leaves_sidecar",
         reject_test,
         false,
         {"sidecar was emitted despite pre-flight rejection at ", "/out/bake-source.sha256"}},
        {"refuses_with_sidecar_dir",
         reject_test,
         false,
         {"sidecar was emitted despite pre-flight rejection at ", "/out/bake-source.sha256"}},
        {"refuses_with_dangling_sidecar_link", reject_test, true, {}},
    };
}

class FakeToolJudgement : public ::testing::TestWithParam<Case> {};

TEST_P(FakeToolJudgement, SuiteVerdictAndMessage) {
    const Case& c = GetParam();
    const SuiteSandbox sandbox;
    // `--exact` restricts the run to the named test, which is why the summary line below counts
    // one test run and one filtered out.
    const SuiteRun run = run_suite(SUITE_WITH_FAKE_TOOL, {"--exact", c.test},
                                   {{"FAKE_BAKE_CASE", c.fake}, {"TMPDIR", sandbox.dir()}});
    const std::string result_line = "test " + std::string(c.test) + " ... ";
    if (c.passes) {
        EXPECT_EQ(run.exit_code, 0) << run.output;
        EXPECT_NE(run.output.find(result_line + "ok\n"), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("test result: ok. 1 passed; 0 failed; 0 ignored; 0 measured; "
                                  "1 filtered out; finished in "),
                  std::string::npos)
            << run.output;
    } else {
        // A failed verdict must show in three places: exit code 101, the test's own result line,
        // and the indented list of failures.
        EXPECT_EQ(run.exit_code, 101) << run.output;
        EXPECT_NE(run.output.find(result_line + "FAILED\n"), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("failures:\n    " + std::string(c.test) + "\n"),
                  std::string::npos)
            << run.output;
    }
    // Each fragment is searched from the start of the report, so order is not checked, and one
    // missing fragment does not hide the next.
    for (const std::string& fragment : c.expected) {
        EXPECT_NE(run.output.find(fragment), std::string::npos)
            << "missing: " << fragment << "\n--- report ---\n"
            << run.output;
    }
    for (const std::string& fragment : c.absent) {
        EXPECT_EQ(run.output.find(fragment), std::string::npos)
            << "unexpected: " << fragment << "\n--- report ---\n"
            << run.output;
    }
    // Applies to passing and failing verdicts alike: a suite test that fails must still remove its
    // workspace.
    EXPECT_TRUE(sandbox.empty()) << "a workspace was left behind";
}

INSTANTIATE_TEST_SUITE_P(Table, FakeToolJudgement, ::testing::ValuesIn(cases()),
                         [](const auto& param_info) {
                             // Some fakes, such as "good", appear with both tests, and googletest
                             // requires distinct parameter names, hence the suffix. The comparison
                             // is of pointers, not text, so a row has to use the accept_test
                             // constant itself, not an equal literal.
                             return std::string(param_info.param.fake) + "_" +
                                    (param_info.param.test == accept_test ? "accept" : "reject");
                         });

// A file that cannot be opened reads as an empty string, because an iterator on a failed stream
// already equals the end iterator.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The address space the suite may reserve in the tests below: room for its threads' stacks and
// heaps and a sidecar of the limit, far below a sidecar of gigabytes.
constexpr int suite_address_space_kib = 384 * 1024;

// Runs the acceptance test against `fake` with the suite's address space limited by
// RLIMIT_AS, so a suite that tried to hold a huge sidecar fails with std::bad_alloc instead of
// taking the machine's memory.
SuiteRun run_acceptance_with_bounded_memory(const char* fake, const fs::path& tmpdir) {
    return run_suite(
        "/bin/sh",
        {"-c", "ulimit -v " + std::to_string(suite_address_space_kib) + R"( && exec "$0" "$@")",
         SUITE_WITH_FAKE_TOOL, "--exact", accept_test},
        {{"FAKE_BAKE_CASE", fake}, {"TMPDIR", tmpdir}});
}

TEST(SidecarLimit, AHugeSparseSidecarFailsBySizeWithoutBeingHeld) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizer runtimes reserve terabytes of shadow memory, which RLIMIT_AS refuses.
    GTEST_SKIP() << "sanitized programs cannot start under RLIMIT_AS";
#endif
    const SuiteSandbox sound_sandbox;
    const SuiteRun sound = run_acceptance_with_bounded_memory("good", sound_sandbox.dir());
    ASSERT_EQ(sound.exit_code, 0) << "the suite needs more than the limit anyway\n" << sound.output;

    const SuiteSandbox sandbox;
    const SuiteRun run = run_acceptance_with_bounded_memory("sidecar_sparse_6g", sandbox.dir());
    EXPECT_EQ(run.exit_code, 101) << run.output;
    EXPECT_NE(run.output.find("/out/bake-source.sha256 is 6442450944 bytes, more than the "
                              "sidecar limit of 1048576 bytes\n"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("bad_alloc"), std::string::npos) << run.output;
    EXPECT_TRUE(sandbox.empty()) << "a workspace was left behind";
}

// A sidecar that grows while it is read is stopped one byte past the limit and reported with
// what was seen of it. /proc/kallsyms stands in for one: a regular file of size 0 whose content
// runs to megabytes.
TEST(SidecarLimit, ASidecarLongerThanItsSizeSaysIsReadOnlyToOnePastTheLimit) {
    const std::size_t content = read_file("/proc/kallsyms").size();
    if (content <= std::size_t{1} << 20U) {
        GTEST_SKIP() << "/proc/kallsyms holds " << content << " bytes here, too few to show it";
    }
    const SuiteSandbox sandbox;
    const SuiteRun run =
        run_suite(SUITE_WITH_FAKE_TOOL, {"--exact", accept_test},
                  {{"FAKE_BAKE_CASE", "sidecar_is_proc_kallsyms"}, {"TMPDIR", sandbox.dir()}});
    EXPECT_EQ(run.exit_code, 101) << run.output;
    EXPECT_NE(run.output.find("/out/bake-source.sha256 is 1048577 bytes, more than the sidecar "
                              "limit of 1048576 bytes\n"),
              std::string::npos)
        << run.output.substr(0, 2000);
    EXPECT_TRUE(sandbox.empty()) << "a workspace was left behind";
}

TEST(MissingTool, BothScenariosStopWithTheSpawnPhraseAndNotFound) {
    const SuiteSandbox sandbox;
    const SuiteRun run = run_suite(SUITE_WITH_MISSING_TOOL, {}, {{"TMPDIR", sandbox.dir()}});
    EXPECT_EQ(run.exit_code, 101) << run.output;
    std::size_t mentions = 0;
    const std::string message =
        "spawn terrakiln: " + std::string(MISSING_TOOL) + ": No such file or directory\n";
    for (std::size_t at = run.output.find(message); at != std::string::npos;
         at = run.output.find(message, at + 1)) {
        ++mentions;
    }
    EXPECT_EQ(mentions, 2U) << run.output;
    EXPECT_NE(run.output.find("test result: FAILED. 0 passed; 2 failed;"), std::string::npos)
        << run.output;
    EXPECT_TRUE(sandbox.empty());
}

std::string as_text(const tp::Bytes& bytes) {
    return {bytes.begin(), bytes.end()};
}

// Runs each scenario against the spy tool, then compares the files the spy recorded with the
// launch expected of the suite. The recorded copies are needed because the suite's workspace
// should be gone by the time the run returns.
TEST(SpyTool, LaunchMatchesTheContractForBothScenarios) {
    struct Expected {
        const char* test;
        tp::Bytes portal;
        tp::Bytes cell;
    };
    // Serves as the cell archive of the rejection scenario and as the local archive of both.
    const tp::Bytes empty_dat = tp::build_dat_image({});
    const std::array<tp::RecordEntry, 1> region{
        tp::RecordEntry{tp::region_record_id, tp::region_payload()}};
    const std::array<tp::RecordEntry, 1> landblock{
        tp::RecordEntry{tp::landblock_record_id, tp::landblock_payload()}};
    const std::array<tp::RecordEntry, 1> modder{
        tp::RecordEntry{tp::modder_allocated_record_id, tp::modder_allocated_payload()}};
    const std::vector<Expected> runs{
        {accept_test, tp::build_dat_image(region), tp::build_dat_image(landblock)},
        {reject_test, tp::build_dat_image(modder), empty_dat},
    };
    for (const Expected& expected : runs) {
        SCOPED_TRACE(expected.test);
        const SuiteSandbox sandbox;
        // Kept beside the TMPDIR rather than in it, so the spy's files do not count as leftovers
        // in the last check.
        const fs::path record = sandbox.dir() / "record";
        // The spy opens files but creates no directories, so this one must exist before the run.
        fs::create_directory(record);
        const fs::path workspaces = sandbox.dir() / "tmp";
        fs::create_directory(workspaces);
        // The tool is given absolute paths even where TMPDIR is relative.
        const fs::path tmpdir =
            expected.test == reject_test ? fs::relative(workspaces) : workspaces;
        // Makes sure the rejection run really gets a relative path. With workspaces in /t/tmp and
        // a working directory of /t/work, that is ../tmp.
        ASSERT_EQ(tmpdir.is_absolute(), expected.test != reject_test);
        // The verdict is discarded: the spy bakes nothing, so only its records matter.
        run_suite(SUITE_WITH_SPY_TOOL, {"--exact", expected.test},
                  {{"SPY_RECORD_DIR", record}, {"TMPDIR", tmpdir}});

        const std::string argv = read_file(record / "argv");
        std::vector<std::string> args;
        // Splits on the NUL the spy writes after each argument, the last included. For "a", NUL,
        // "bc", NUL the pieces start at 0 and 2, and the next start, 5, equals the size and ends
        // the loop. Empty arguments are kept.
        for (std::size_t start = 0; start < argv.size();) {
            const std::size_t end = argv.find('\0', start);
            args.push_back(argv.substr(start, end - start));
            start = end + 1;
        }
        // Fatal on a mismatch, since the checks below index up to args[6].
        ASSERT_EQ(args.size(), 7U) << argv;
        EXPECT_EQ(args[0], SPY_TOOL);
        EXPECT_EQ(args[1], "--dat-dir");
        EXPECT_EQ(fs::path(args[2]).filename(), "dat_dir");
        EXPECT_EQ(args[3], "--landblocks");
        EXPECT_EQ(args[4], "0xA9B4");
        EXPECT_EQ(args[5], "--out");
        EXPECT_EQ(fs::path(args[6]).filename(), "out");
        EXPECT_EQ(fs::path(args[2]).parent_path(), fs::path(args[6]).parent_path())
            << "the output directory lies beside the DAT directory";
        EXPECT_TRUE(fs::path(args[2]).is_absolute()) << args[2];
        EXPECT_TRUE(fs::path(args[6]).is_absolute()) << args[6];
        // Two levels up from /t/tmp/ws/dat_dir is /t/tmp, the TMPDIR itself. For a relative TMPDIR
        // the expected path is the canonical one, with symbolic links and ".." resolved.
        EXPECT_EQ(fs::path(args[2]).parent_path().parent_path(),
                  tmpdir.is_absolute() ? workspaces : fs::canonical(workspaces));

        // An exact match, so a descriptor leaked into the tool fails this as surely as a missing
        // standard stream.
        EXPECT_EQ(read_file(record / "fds"), "0\n1\n2\n");
        EXPECT_EQ(read_file(record / "stdin"), "null eof");
        // An ignored signal stays ignored across exec, so a launcher that ignores SIGPIPE must
        // restore the default before starting the tool.
        EXPECT_EQ(read_file(record / "sigpipe"), "default");
        EXPECT_EQ(read_file(record / "cwd"), fs::current_path().native());
        EXPECT_EQ(read_file(record / "out_listing"), "") << "the output directory starts empty";
        const std::string dats = read_file(record / "dat_listing");
        for (const char* name :
             {"client_portal.dat\n", "client_cell_1.dat\n", "client_local_English.dat\n"}) {
            EXPECT_NE(dats.find(name), std::string::npos) << dats;
        }
        // Directory order is unspecified, so the names are looked up one by one. With all three
        // present, a total of 61 bytes leaves no room for a fourth entry.
        EXPECT_EQ(dats.size(), std::string("client_portal.dat\nclient_cell_1.dat\n"
                                           "client_local_English.dat\n")
                                   .size());
        EXPECT_EQ(read_file(record / "client_portal.dat"), as_text(expected.portal));
        EXPECT_EQ(read_file(record / "client_cell_1.dat"), as_text(expected.cell));
        EXPECT_EQ(read_file(record / "client_local_English.dat"), as_text(empty_dat));
        // A default-constructed iterator is the end iterator, so equality means the directory is
        // empty.
        EXPECT_TRUE(fs::directory_iterator(workspaces) == fs::directory_iterator());
    }
}

}  // namespace
}  // namespace judgement
