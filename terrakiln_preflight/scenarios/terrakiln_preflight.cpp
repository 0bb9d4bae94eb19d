// The suite's two scenarios: the bake tool must refuse a modder-allocated record id before it
// writes anything, and must accept a clean set of archives and record their digests.
#include "terrakiln_preflight/scenarios/terrakiln_preflight.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "foundation/errno_text.hpp"
#include "foundation/unique_fd.hpp"
#include "foundation/utf8_lossy.hpp"
#include "terrakiln_preflight/fixtures/dat_writer.hpp"
#include "terrakiln_preflight/fixtures/records.hpp"
#include "terrakiln_preflight/frame/workspace.hpp"
#include "terrakiln_preflight/harness/captured_run.hpp"
#include "terrakiln_preflight/harness/quote_output.hpp"
#include "terrakiln_preflight/harness/run_bake_tool.hpp"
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

// What kind of special file `mode` is, if it is one that a read may wait on or never finish.
// Directories are not among them: reading one fails at once, with an error of its own.
std::string_view special_file_kind(mode_t mode) {
    if (S_ISFIFO(mode)) {
        return "a FIFO";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    if (S_ISCHR(mode)) {
        return "a character device";
    }
    if (S_ISBLK(mode)) {
        return "a block device";
    }
    return {};
}

// A sidecar lists a few hundred bytes; one far larger is no sidecar, and holding it would cost
// the suite the machine's memory (a sparse file of many GiB costs its writer no disk at all).
constexpr std::size_t sidecar_limit_bytes = std::size_t{1} << 20U;

[[noreturn]] void fail_too_large(const fs::path& path, std::uintmax_t size) {
    std::string message = "read sidecar: ";
    message += shown(path);
    message += " is ";
    message += std::to_string(size);
    message += " bytes, more than the sidecar limit of ";
    message += std::to_string(sidecar_limit_bytes);
    message += " bytes";
    testrun::fail(message);
}

// The whole sidecar as text; stops with "read sidecar: ..." when it cannot be read, is larger
// than sidecar_limit_bytes or is not valid UTF-8.
std::string read_sidecar(const fs::path& path) {
    const std::string phrase = "read sidecar: ";
    // Non-blocking, so that a FIFO or a device in its place cannot hold the open up; the type
    // check then keeps the read from waiting on one (or from reading a device without end).
    const foundation::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) {
        testrun::fail(phrase + foundation::errno_text(errno));
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        testrun::fail(phrase + foundation::errno_text(errno));
    }
    if (const std::string_view kind = special_file_kind(info.st_mode); !kind.empty()) {
        testrun::fail(phrase + "not a regular file but " + std::string(kind));
    }
    // Only a regular file's size counts its content; reading a directory fails on its own.
    if (S_ISREG(info.st_mode) && static_cast<std::uintmax_t>(info.st_size) > sidecar_limit_bytes) {
        fail_too_large(path, static_cast<std::uintmax_t>(info.st_size));
    }
    // One byte past the limit is enough to tell a file that grew after the size check.
    std::string bytes;
    std::array<char, 8192> chunk{};
    while (bytes.size() <= sidecar_limit_bytes) {
        const std::size_t wanted = std::min(chunk.size(), sidecar_limit_bytes + 1 - bytes.size());
        const ssize_t got = ::read(fd.get(), chunk.data(), wanted);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            testrun::fail(phrase + foundation::errno_text(errno));
        }
        if (got == 0) {
            break;
        }
        bytes.append(chunk.data(), static_cast<std::size_t>(got));
    }
    if (bytes.size() > sidecar_limit_bytes) {
        // It grew while read: the size it has now, or at least what was read of it.
        std::uintmax_t size = bytes.size();
        if (::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode)) {
            size = std::max(size, static_cast<std::uintmax_t>(info.st_size));
        }
        fail_too_large(path, size);
    }
    // Checked in place: the sidecar is never held twice.
    if (!foundation::is_valid_utf8(bytes)) {
        testrun::fail(phrase + "stream did not contain valid UTF-8");
    }
    return bytes;
}

void write_record_dat(const fs::path& path, std::uint32_t id, Bytes payload) {
    const std::array<RecordEntry, 1> records{RecordEntry{id, std::move(payload)}};
    write_dat(path, records);
}

void write_empty_dat(const fs::path& path) {
    write_dat(path, {});
}

}  // namespace

testrun::TestResult terrakiln_preflight_rejects_modder_allocated_record_id() {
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
        testrun::fail("stderr missing `modder-allocated`; got: " + combined);
    }
    if (combined.find(contract::modder_id_word) == std::string::npos) {
        testrun::fail("stderr missing the offending id `0x01FF0001`; got: " + combined);
    }

    const fs::path sidecar = join(out_dir, contract::sidecar_name);
    if (is_present(sidecar)) {
        testrun::fail("sidecar was emitted despite pre-flight rejection at " + shown(sidecar));
    }
    return testrun::TestResult::success();
}

testrun::TestResult terrakiln_preflight_accepts_clean_dats_and_emits_sidecar_with_hashes() {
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

    if (sidecar.find(contract::region_entry) == std::string::npos) {
        testrun::fail(R"(assertion failed: sidecar.contains("region-did\t0x13000000"))");
    }
    if (sidecar.find(contract::bake_mode_entry) == std::string::npos) {
        testrun::fail(R"(assertion failed: sidecar.contains("bake-mode\tace-compat"))");
    }
    if (sidecar.find(contract::generator_id) == std::string::npos) {
        testrun::fail(R"(assertion failed: sidecar.contains("terrakiln-cli/0.1.0"))");
    }
    return testrun::TestResult::success();
}

}  // namespace terrakiln_preflight
