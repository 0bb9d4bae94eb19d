// The "capture" row's memory figure: one run_tool on the flood tool in a fresh process, then
// this process's peak resident set (getrusage ru_maxrss) against the bytes captured. Prints
//   captured_bytes=N peak_rss_bytes=M
//
//   bench_capture_peak [--bytes=1G] [--tool=PATH]

#include <sys/resource.h>

#include <array>
#include <exception>
#include <iostream>
#include <string>

#include "bench/support/flags.hpp"
#include "terrakiln_preflight/harness/launch.hpp"
#include "testrun/fail.hpp"

int main(int argc, char** argv) {
    try {
        const terrakiln_bench::Flags flags(argc, argv, {"bytes", "tool"});
        const std::uint64_t bytes = flags.size("bytes", std::uint64_t{1} << 30U);
        const std::string tool = flags.text("tool", BENCH_FLOOD_TOOL);
        const std::array<std::string, 1> args{std::to_string(bytes)};
        const auto run = terrakiln_preflight::run_tool(tool, args);
        if (run.status != 0 || run.stdout.size() != bytes || run.stderr.size() != bytes) {
            std::cerr << "bench_capture_peak: the flood tool's output was not captured in full\n";
            return 1;
        }
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        // Linux gives ru_maxrss in KiB.
        std::cout << "captured_bytes=" << run.stdout.size() + run.stderr.size()
                  << " peak_rss_bytes=" << static_cast<std::uint64_t>(usage.ru_maxrss) * 1024
                  << '\n';
    } catch (const testrun::TestFailure& failure) {
        std::cerr << "bench_capture_peak: " << failure.message() << '\n';
        return 1;
    } catch (const std::exception& error) {
        std::cerr << "bench_capture_peak: " << error.what() << '\n';
        return 2;
    }
    return 0;
}
