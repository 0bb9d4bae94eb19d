// The floor of the "whole suite" row: only what the two preflight scenarios cannot avoid, done
// on two threads at once. Each scenario gets a fresh workspace, writes and fsyncs its three DAT
// files, runs the bake tool on them, reads what it printed and waits for it; the clean set then
// reads the sidecar back and checks its three digest lines against the archives' SHA-256,
// computed with the suite's own SHA-256 (libcrypto, linked as the suite links it). No runner, no
// capture threads, no decoding, no report.
//
//   bench_suite_floor TOOL
//
// Exits 0 when the tool accepted the clean set (sidecar present) and refused the planted one.

#include <array>
#include <exception>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "bench/support/io.hpp"
#include "foundation/temp_dir.hpp"
#include "terrakiln_preflight/fixtures/dat_writer.hpp"
#include "terrakiln_preflight/fixtures/records.hpp"
#include "terrakiln_preflight/support/sha256.hpp"
#include "testrun/fail.hpp"
#include "testsupport/child_run.hpp"
#include "testsupport/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace terrakiln_preflight;

// The three images of one scenario, portal, cell and local, built up front: assembling a few
// KiB in memory is not what is being measured.
using DatSet = std::array<Bytes, 3>;

DatSet clean_set() {
    const std::array<RecordEntry, 1> region{RecordEntry{region_record_id, region_payload()}};
    const std::array<RecordEntry, 1> landblock{
        RecordEntry{landblock_record_id, landblock_payload()}};
    return {build_dat_image(region), build_dat_image(landblock), build_dat_image({})};
}

DatSet planted_set() {
    const std::array<RecordEntry, 1> modder{
        RecordEntry{modder_allocated_record_id, modder_allocated_payload()}};
    return {build_dat_image(modder), build_dat_image({}), build_dat_image({})};
}

// One scenario's unavoidable work; true when the tool behaved as that scenario expects.
bool run_scenario(const fs::path& tool, const DatSet& images, bool expect_accept) {
    const foundation::TempDir workspace = testsupport::make_temp_dir("terrakiln-bench-floor");
    const fs::path dat_dir = workspace.path() / "dat_dir";
    const fs::path out_dir = workspace.path() / "out";
    fs::create_directory(dat_dir);
    constexpr std::array<const char*, 3> names{"client_portal.dat", "client_cell_1.dat",
                                               "client_local_English.dat"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto& image = images[i];
        terrakiln_bench::write_file_synced(
            dat_dir / names[i],
            std::string_view(reinterpret_cast<const char*>(image.data()), image.size()));
    }
    fs::create_directory(out_dir);
    const int status =
        testsupport::run_child_or_throw({.program = tool,
                                         .args = {"--dat-dir", dat_dir.string(), "--landblocks",
                                                  "0xA9B4", "--out", out_dir.string()}})
            .wait_status;
    if (!expect_accept) {
        return status != 0;
    }
    if (status != 0) {
        return false;
    }
    const std::string sidecar = terrakiln_bench::read_file(out_dir / "bake-source.sha256");
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto& image = images[i];
        const std::string line =
            std::string(names[i]) + "\t" +
            sha256_hex(std::string_view(reinterpret_cast<const char*>(image.data()), image.size()));
        if (sidecar.find(line) == std::string::npos) {
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: bench_suite_floor TOOL\n";
        return 2;
    }
    try {
        const fs::path tool = argv[1];
        const DatSet clean = clean_set();
        const DatSet planted = planted_set();
        std::array<bool, 2> passed{false, false};
        std::array<std::exception_ptr, 2> errors;
        {
            std::vector<std::jthread> threads;
            threads.emplace_back([&] {
                try {
                    passed[0] = run_scenario(tool, clean, true);
                } catch (...) {
                    errors[0] = std::current_exception();
                }
            });
            try {
                passed[1] = run_scenario(tool, planted, false);
            } catch (...) {
                errors[1] = std::current_exception();
            }
        }
        for (const auto& error : errors) {
            if (error) {
                std::rethrow_exception(error);
            }
        }
        if (!passed[0] || !passed[1]) {
            std::cerr << "bench_suite_floor: the tool did not "
                      << (passed[0] ? "refuse the planted set" : "accept the clean set") << '\n';
            return 1;
        }
    } catch (const testrun::TestFailure& failure) {
        std::cerr << "bench_suite_floor: " << failure.message() << '\n';
        return 1;
    } catch (const std::exception& error) {
        std::cerr << "bench_suite_floor: " << error.what() << '\n';
        return 1;
    }
    return 0;
}
