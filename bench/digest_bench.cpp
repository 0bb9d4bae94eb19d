// The "digest" row, ours: sha256_hex_of_file on the file named by --file (1 GiB in the full
// run), whose page cache the run warms first, like the peer's.
//
//   bench_digest --file=PATH [--iterations=1] [Google Benchmark flags]

#include <benchmark/benchmark.h>

#include <exception>
#include <filesystem>
#include <iostream>
#include <string>

#include "bench/support/flags.hpp"
#include "terrakiln_preflight/scenarios/digest.hpp"
#include "testrun/fail.hpp"

namespace {

// Times whole-file SHA-256 hashing. Main takes the path and iteration count from the flags and
// registers this function; the library later calls it, and each pass hashes the file from start to
// end. A failed hash marks the run as an error and ends the loop.
void digest(benchmark::State& state, const std::filesystem::path& path) {
    const auto size = static_cast<std::int64_t>(std::filesystem::file_size(path));
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
        try {
            const std::string hex = terrakiln_preflight::sha256_hex_of_file(path);
            benchmark::DoNotOptimize(hex.data());
        } catch (const testrun::TestFailure& failure) {
            state.SkipWithError(failure.message().c_str());
            break;
        }
    }
    // The size was read once before the loop, so two passes over a 1 GiB file count as 2147483648
    // bytes.
    state.SetBytesProcessed(state.iterations() * size);
}

}  // namespace

int main(int argc, char** argv) {
    // Runs first because it removes the library's own flags from argv, leaving Flags only the rest
    // to parse.
    benchmark::Initialize(&argc, argv);
    try {
        const terrakiln_bench::Flags flags(argc, argv, {"file", "iterations"});
        const auto file = flags.text("file");
        if (!file) {
            std::cerr << "usage: bench_digest --file=PATH [--iterations=N] [benchmark flags]\n";
            return 2;
        }
        const auto iterations = static_cast<benchmark::IterationCount>(flags.size("iterations", 1));
        // Registration only stores the function with its own copy of the path; nothing is timed
        // until RunSpecifiedBenchmarks, after `file` has gone out of scope.
        benchmark::RegisterBenchmark("digest", digest, std::filesystem::path(*file))
            ->Iterations(iterations)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    } catch (const std::exception& error) {
        std::cerr << "bench_digest: " << error.what() << '\n';
        return 2;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
