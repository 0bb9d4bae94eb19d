// The "decode" rows: decode_utf8_lossy over --bytes of ASCII, of mixed valid text and of random
// bytes, and memcpy of the same number of bytes as the floor of the valid ones. Random bytes
// decode to a longer text in new memory, so their floor ("write_floor") reads the input and writes
// as many bytes as the decoded text has into fresh memory, filled each way fresh_memory.hpp
// offers ("write_floor_faulted", "_huge_pages", "_populated"); the fastest is the floor.
// "decode_garbage_warm" is the chosen decoder's own work on the same bytes, into memory it has
// written before.
//
//   bench_decode [--bytes=256M] [Google Benchmark flags]
//
// Valid input comes back as the very buffer that went in, so each iteration moves the buffer
// through the decoder and back: what is timed is the validation alone, as in run_tool. Garbage
// becomes a new text, so each iteration decodes a fresh copy made while the clock is stopped.

#include <benchmark/benchmark.h>

#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <string>

#include "bench/fresh_memory.hpp"
#include "bench/support/flags.hpp"
#include "bench/support/texts.hpp"
#include "terrakiln_preflight/harness/utf8_lossy.hpp"
#include "terrakiln_preflight/harness/utf8_lossy_detail.hpp"

namespace {

using terrakiln_preflight::decode_utf8_lossy;

void set_bytes(benchmark::State& state, std::size_t size) {
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
}

void copy_floor(benchmark::State& state, std::size_t size) {
    const std::string source = terrakiln_bench::ascii_text(size);
    std::string target(size, '\0');  // touched now, so page faults are not timed
    for (auto _ : state) {           // NOLINT(clang-analyzer-deadcode.DeadStores)
        std::memcpy(target.data(), source.data(), size);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    set_bytes(state, size);
}

// `shared` is moved through the decoder and back, so it is never copied; registration keeps
// it alive for every run of the benchmark.
void decode_valid(benchmark::State& state, const std::shared_ptr<std::string>& shared) {
    std::string& text = *shared;
    const std::size_t size = text.size();
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
        text = decode_utf8_lossy(std::move(text));
        benchmark::DoNotOptimize(text.data());
    }
    if (text.size() != size) {
        state.SkipWithError("valid text changed size while decoding");
    }
    set_bytes(state, size);
}

void decode_garbage(benchmark::State& state, std::size_t size) {
    const std::string garbage = terrakiln_bench::random_bytes(size);
    std::string copy;
    // Decoded once untimed, as write_floor does to learn the output's size: on a virtual machine
    // the first touch of memory the process has never used costs many times a later one, and
    // otherwise only this row, run for a single iteration, would pay it inside the timing.
    std::string text = decode_utf8_lossy(std::string(garbage));
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
        state.PauseTiming();
        copy = garbage;
        // Assigning an empty string would keep the old buffer and free it inside the timing,
        // when the next text replaces it; the floor frees its previous output here too.
        std::string().swap(text);
        state.ResumeTiming();
        text = decode_utf8_lossy(std::move(copy));
        benchmark::DoNotOptimize(text.data());
    }
    if (size != 0 && text.size() <= size) {
        state.SkipWithError("random bytes decoded without replacements");
    }
    set_bytes(state, size);
}

// The decoder's own work on garbage: it writes into a text whose pages an earlier decoding has
// already touched, so what is timed leaves out the faulting in of new memory that decode_garbage
// and its floors pay for.
void decode_garbage_warm(benchmark::State& state, std::size_t size) {
    namespace detail = terrakiln_preflight::utf8_detail;
    const std::string garbage = terrakiln_bench::random_bytes(size);
    const detail::Decoder& decoder = detail::best_decoder();
    const auto* begin = reinterpret_cast<const detail::Byte*>(garbage.data());
    const detail::Byte* end = begin + garbage.size();
    std::string text;
    text.reserve(decoder.size_bound(begin, end));
    decoder.decode(begin, end, text);
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
        text.clear();
        decoder.decode(begin, end, text);
        benchmark::DoNotOptimize(text.data());
        benchmark::ClobberMemory();
    }
    set_bytes(state, size);
}

void write_floor(benchmark::State& state, std::size_t size, terrakiln_bench::Fill fill) {
    const std::string garbage = terrakiln_bench::random_bytes(size);
    const std::size_t output_size = decode_utf8_lossy(std::string(garbage)).size();
    std::unique_ptr<char[]> output;
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
        state.PauseTiming();
        output.reset();
        state.ResumeTiming();
        output = terrakiln_bench::fresh_memory(output_size, fill);
        std::memcpy(output.get(), garbage.data(), size);
        std::memset(output.get() + size, '?', output_size - size);
        benchmark::DoNotOptimize(output.get());
        benchmark::ClobberMemory();
    }
    state.counters["output_bytes"] = static_cast<double>(output_size);
    set_bytes(state, size);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    try {
        const terrakiln_bench::Flags flags(argc, argv, {"bytes"});
        const auto size = static_cast<std::size_t>(flags.size("bytes", std::uint64_t{256} << 20U));
        benchmark::RegisterBenchmark("memcpy", copy_floor, size)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(
            "decode_ascii", decode_valid,
            std::make_shared<std::string>(terrakiln_bench::ascii_text(size)))
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(
            "decode_mixed", decode_valid,
            std::make_shared<std::string>(terrakiln_bench::mixed_text(size)))
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("decode_garbage", decode_garbage, size)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("decode_garbage_warm", decode_garbage_warm, size)
            ->Unit(benchmark::kMillisecond);
        for (const terrakiln_bench::Fill fill : terrakiln_bench::all_fills) {
            benchmark::RegisterBenchmark(
                (std::string("write_floor_") + terrakiln_bench::fill_name(fill)).c_str(),
                write_floor, size, fill)
                ->Unit(benchmark::kMillisecond);
        }
    } catch (const std::exception& error) {
        std::cerr << "bench_decode: " << error.what() << '\n';
        return 2;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
