// The suite's two scenarios: the bake tool must refuse a modder-allocated record id before it
// writes anything, and must accept a clean set of archives and record their digests.
#include "terrakiln_preflight/scenarios/terrakiln_preflight.hpp"

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "foundation/utf8_lossy.hpp"
#include "terrakiln_preflight/fixtures/dat_writer.hpp"
#include "terrakiln_preflight/fixtures/records.hpp"
#include "terrakiln_preflight/frame/registry.hpp"
#include "terrakiln_preflight/frame/workspace.hpp"
#include "terrakiln_preflight/harness/captured_run.hpp"
#include "terrakiln_preflight/harness/quote_output.hpp"
#include "terrakiln_preflight/harness/run_bake_tool.hpp"
#include "terrakiln_preflight/harness/sidecar_read.hpp"
#include "terrakiln_preflight/harness/tool_contract.hpp"
#include "terrakiln_preflight/scenarios/digest.hpp"
#include "testrun/fail.hpp"

namespace terrakiln_preflight {

namespace {

namespace fs = std::filesystem;

fs::path join(const fs::path& dir, std::string_view name) {
    return dir / fs::path(name);
}

// Creates `dir` with any missing parents (0777 before the umask); an existing directory is fine.
void create_dir(const fs::path& dir, std::string_view phrase) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
        testrun::fail(std::string(phrase) + ": " + ec.message());
    }
}

// Present means a metadata query that follows symbolic links succeeds, whatever the entry is.
bool is_present(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

std::string shown(const fs::path& path) {
    return foundation::decode_utf8_lossy(path.native());
}

// A searched text as the failure message writes it: in double quotes, with a tab, a line end, a
// quote or a backslash escaped, as in a string literal.
std::string as_literal(std::string_view text) {
    std::string literal = "\"";
    for (const char c : text) {
        switch (c) {
            case '\t':
                literal += "\\t";
                break;
            case '\n':
                literal += "\\n";
                break;
            case '"':
            case '\\':
                literal += '\\';
                literal += c;
                break;
            default:
                literal += c;
        }
    }
    return literal + "\"";
}

// Stops the test unless `sidecar` contains `entry`; the failure is placed at the caller's check.
void check_sidecar_contains(std::string_view sidecar, std::string_view entry,
                            testrun::SourceSite site = testrun::SourceSite::here()) {
    if (sidecar.find(entry) == std::string_view::npos) {
        testrun::fail("assertion failed: sidecar.contains(" + as_literal(entry) + ")", site);
    }
}

void write_record_dat(const fs::path& path, std::uint32_t id, Bytes payload) {
    const std::array<RecordEntry, 1> records{RecordEntry{id, std::move(payload)}};
    write_dat(path, records);
}

void write_empty_dat(const fs::path& path) {
    write_dat(path, {});
}

}  // namespace

TERRAKILN_PREFLIGHT_TEST(terrakiln_preflight_rejects_modder_allocated_record_id) {
    const Workspace workspace = scratch_root();

    const fs::path dat_dir = join(workspace.path(), contract::dat_dir_name);
    create_dir(dat_dir, "create dat_dir");

    write_record_dat(join(dat_dir, contract::portal_dat_name), modder_allocated_record_id,
                     modder_allocated_payload());
    write_empty_dat(join(dat_dir, contract::cell_dat_name));
    write_empty_dat(join(dat_dir, contract::local_dat_name));

    const fs::path out_dir = join(workspace.path(), contract::out_dir_name);
    create_dir(out_dir, "create out");

    const CapturedRun run = run_bake_tool(dat_dir, out_dir);
    if (run.status == 0) {
        testrun::fail("expected non-zero exit; stdout=" + run.stdout + " stderr=" + run.stderr);
    }

    const std::string combined = run.stdout + "\n" + run.stderr;
    if (combined.find(contract::modder_class_word) == std::string::npos) {
        testrun::fail("stderr missing `" + std::string(contract::modder_class_word) +
                      "`; got: " + combined);
    }
    if (combined.find(contract::modder_id_word) == std::string::npos) {
        testrun::fail("stderr missing the offending id `" + std::string(contract::modder_id_word) +
                      "`; got: " + combined);
    }

    const fs::path sidecar = join(out_dir, contract::sidecar_name);
    if (is_present(sidecar)) {
        testrun::fail("sidecar was emitted despite pre-flight rejection at " + shown(sidecar));
    }
    return testrun::TestResult::success();
}

TERRAKILN_PREFLIGHT_TEST(terrakiln_preflight_accepts_clean_dats_and_emits_sidecar_with_hashes) {
    const Workspace workspace = scratch_root();

    const fs::path dat_dir = join(workspace.path(), contract::dat_dir_name);
    create_dir(dat_dir, "create dat_dir");

    const fs::path portal_dat = join(dat_dir, contract::portal_dat_name);
    write_record_dat(portal_dat, region_record_id, region_payload());
    const fs::path cell_dat = join(dat_dir, contract::cell_dat_name);
    write_record_dat(cell_dat, landblock_record_id, landblock_payload());
    const fs::path local_dat = join(dat_dir, contract::local_dat_name);
    write_empty_dat(local_dat);

    // Taken before the tool runs, so a tool that rewrites an input fails the digest check.
    const std::string portal_digest = sha256_hex_of_file(portal_dat);
    const std::string cell_digest = sha256_hex_of_file(cell_dat);
    const std::string local_digest = sha256_hex_of_file(local_dat);

    const fs::path out_dir = join(workspace.path(), contract::out_dir_name);
    create_dir(out_dir, "create out");

    const CapturedRun run = run_bake_tool(dat_dir, out_dir);
    if (run.status != 0) {
        testrun::fail("expected exit 0; status=ExitStatus(unix_wait_status(" +
                      std::to_string(run.status) + ")) stdout=" + run.stdout +
                      " stderr=" + run.stderr);
    }

    const fs::path scenery = join(out_dir, contract::scenery_file_name);
    if (!is_present(scenery)) {
        testrun::fail("expected JSONL at " + shown(scenery) + " (stderr=" + run.stderr + ")");
    }
    const fs::path sidecar_path = join(out_dir, contract::sidecar_name);
    if (!is_present(sidecar_path)) {
        testrun::fail("expected sidecar at " + shown(sidecar_path) + " (stderr=" + run.stderr +
                      ")");
    }
    const std::string sidecar = read_sidecar(sidecar_path);

    const std::array<std::string, 3> expected_lines{
        std::string(contract::portal_dat_name) + "\t" + portal_digest,
        std::string(contract::cell_dat_name) + "\t" + cell_digest,
        std::string(contract::local_dat_name) + "\t" + local_digest,
    };
    for (const std::string& line : expected_lines) {
        if (sidecar.find(line) == std::string::npos) {
            // Quoted like the tool's streams: a long sidecar is shown by its two ends.
            testrun::fail("sidecar missing `" + line + "`; full sidecar:\n" +
                          quote_output(sidecar));
        }
    }

    check_sidecar_contains(sidecar, contract::region_entry);
    check_sidecar_contains(sidecar, contract::bake_mode_entry);
    check_sidecar_contains(sidecar, contract::generator_id);
    return testrun::TestResult::success();
}

// Sorted by name: the acceptance test first, though it is defined second.
consteval auto registry_entries_sorted() {
    return std::array{
        terrakiln_preflight_accepts_clean_dats_and_emits_sidecar_with_hashes_entry,
        terrakiln_preflight_rejects_modder_allocated_record_id_entry,
    };
}
static_assert(testrun::sorted_by_name(registry_entries_sorted()),
              "the registry must be sorted by name");

// constinit const, not constexpr: GCC puts a constexpr table that only another constant points
// at in writable data.
constinit const std::array registry_entries = registry_entries_sorted();
constexpr std::span<const testrun::TestEntry> registry{registry_entries};

}  // namespace terrakiln_preflight
