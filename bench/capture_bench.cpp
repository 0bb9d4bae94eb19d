// The "capture" row, ours: run_tool on the flood tool, which writes --bytes to each of its two
// streams in 64 KiB chunks, taken in full and decoded. Throughput counts both streams.
//
//   bench_capture [--bytes=1G] [--iterations=1] [--tool=PATH] [Google Benchmark flags]

#include <benchmark/benchmark.h>

#include <array>
#include <exception>
#include <iostream>
#include <string>

#include "harness/launch.hpp"
#include "support/flags.hpp"
#include "testrun/fail.hpp"

namespace {

void capture(benchmark::State& state, const std::string& tool, std::uint64_t bytes) {
    const std::array<std::string, 1> args{std::to_string(bytes)};
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
        try {
            const auto run = terrakiln_preflight::run_tool(tool, args);
            if (run.status != 0 || run.stdout.size() != bytes || run.stderr.size() != bytes) {
                state.SkipWithError("the flood tool's output was not captured in full");
                break;
            }
        } catch (const testrun::TestFailure& failure) {
            state.SkipWithError(failure.message().c_str());
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(2 * bytes));
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    try {
        const terrakiln_bench::Flags flags(argc, argv, {"bytes", "iterations", "tool"});
        const std::uint64_t bytes = flags.size("bytes", std::uint64_t{1} << 30U);
        const auto iterations = static_cast<benchmark::IterationCount>(flags.size("iterations", 1));
        const std::string tool = flags.text("tool", BENCH_FLOOD_TOOL);
        benchmark::RegisterBenchmark("capture", capture, tool, bytes)
            ->Iterations(iterations)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    } catch (const std::exception& error) {
        std::cerr << "bench_capture: " << error.what() << '\n';
        return 2;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
