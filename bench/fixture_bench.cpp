// The "fixture writing" row: write_dat of one record with a --payload byte payload (256 MiB in
// the full run), replacing the same file each time: image built, written in one pass, fsync'd.
// Its floor ("image_floor_*") does the same unavoidable work without the layout: an image of the
// file's size built in fresh memory (each way fresh_memory.hpp offers, the fastest counting) (the
// payload copied in, the rest filled), then the same file replaced with it, written and fsync'd.
// The file's size is reported as the counter file_bytes.
//
//   bench_fixture_write [--payload=256M] [--dir=PATH] [--iterations=1] [Google Benchmark flags]

#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "bench/fresh_memory.hpp"
#include "bench/support/flags.hpp"
#include "bench/support/io.hpp"
#include "terrakiln_preflight/fixtures/dat_layout.hpp"
#include "terrakiln_preflight/fixtures/dat_writer.hpp"
#include "terrakiln_preflight/support/temp_dir.hpp"
#include "testrun/fail.hpp"

namespace {

namespace fs = std::filesystem;
using terrakiln_preflight::RecordEntry;

std::array<RecordEntry, 1> one_record(std::size_t payload_size) {
    std::array<RecordEntry, 1> records{RecordEntry{0x13000000, {}}};
    auto& payload = records.front().payload;
    payload.resize(payload_size);
    for (std::size_t i = 0; i < payload.size(); ++i) {
        payload[i] = static_cast<std::uint8_t>(i * 131U);
    }
    return records;
}

void write_fixture(benchmark::State& state, const fs::path& path, std::size_t payload_size) {
    const auto records = one_record(payload_size);
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
        try {
            terrakiln_preflight::write_dat(path, records);
        } catch (const testrun::TestFailure& failure) {
            state.SkipWithError(failure.message().c_str());
            break;
        }
    }
    const auto file_size = terrakiln_preflight::dat::file_size_with_record(payload_size);
    state.counters["file_bytes"] = static_cast<double>(file_size.value_or(0));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(payload_size));
}

void image_floor(benchmark::State& state, const fs::path& path, std::size_t payload_size,
                 terrakiln_bench::Fill fill) {
    const auto records = one_record(payload_size);
    const auto& payload = records.front().payload;
    const std::size_t file_size =
        terrakiln_preflight::dat::file_size_with_record(payload_size).value_or(payload_size);
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
        try {
            const auto image = terrakiln_bench::fresh_memory(file_size, fill);
            std::memset(image.get(), 0, file_size - payload.size());
            std::memcpy(image.get() + (file_size - payload.size()), payload.data(), payload.size());
            terrakiln_bench::write_file_synced(path, std::string_view(image.get(), file_size));
        } catch (const std::exception& error) {
            state.SkipWithError(error.what());
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(payload_size));
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::optional<terrakiln_preflight::TempDir> own_dir;
    try {
        const terrakiln_bench::Flags flags(argc, argv, {"payload", "dir", "iterations"});
        const auto payload =
            static_cast<std::size_t>(flags.size("payload", std::uint64_t{256} << 20U));
        const auto iterations = static_cast<benchmark::IterationCount>(flags.size("iterations", 1));
        fs::path dir;
        if (const auto given = flags.text("dir")) {
            dir = *given;
        } else {
            own_dir.emplace(terrakiln_preflight::make_temp_dir("terrakiln-bench-fixture"));
            dir = own_dir->path();
        }
        benchmark::RegisterBenchmark("write_dat", write_fixture, dir / "client_portal.dat", payload)
            ->Iterations(iterations)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        for (const terrakiln_bench::Fill fill : terrakiln_bench::all_fills) {
            benchmark::RegisterBenchmark(
                (std::string("image_floor_") + terrakiln_bench::fill_name(fill)).c_str(),
                image_floor, dir / "floor.dat", payload, fill)
                ->Iterations(iterations)
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
        }
    } catch (const std::exception& error) {
        std::cerr << "bench_fixture_write: " << error.what() << '\n';
        return 2;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
