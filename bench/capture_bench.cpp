// The "capture" row: run_tool on the flood tool, which writes --bytes to each of its two streams
// in 64 KiB chunks, taken in full and decoded; and its floor, the same two streams read into
// memory the floor still holds at the end. Throughput counts both streams.
//
//   bench_capture [--bytes=1G] [--iterations=1] [--tool=PATH] [Google Benchmark flags]
//
// The floor reads each stream straight into one buffer of its exact final size, fresh for every
// run as the captured strings are, left to fault in, advised to use huge pages, or populated in
// one call first ("capture_floor_faulted", "_huge_pages", "_populated"); the fastest is the
// floor. No decoding, no growth, no copy: only the reading and the memory it must fill.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>

#include "bench/fresh_memory.hpp"
#include "bench/support/flags.hpp"
#include "terrakiln_preflight/harness/launch.hpp"
#include "terrakiln_preflight/support/unique_fd.hpp"
#include "testrun/fail.hpp"

namespace {

using terrakiln_preflight::UniqueFd;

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

void check(bool ok, const char* what) {
    if (!ok) {
        throw std::system_error(errno, std::generic_category(), what);
    }
}

struct Pipe {
    UniqueFd read_end;
    UniqueFd write_end;
};

Pipe make_pipe() {
    std::array<int, 2> fds{-1, -1};
    check(::pipe2(fds.data(), O_CLOEXEC) == 0, "pipe2");
    return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Spawns the flood tool with its two streams on their own pipes and reads both into `into`'s two
// buffers (each `bytes` long) until end of file; returns the bytes read and the wait status.
std::pair<std::uint64_t, int> flood_into(const std::string& tool, std::uint64_t bytes,
                                         const std::array<char*, 2>& into) {
    Pipe out_pipe = make_pipe();
    Pipe err_pipe = make_pipe();
    posix_spawn_file_actions_t actions;
    check(::posix_spawn_file_actions_init(&actions) == 0, "posix_spawn_file_actions_init");
    const std::unique_ptr<posix_spawn_file_actions_t, void (*)(posix_spawn_file_actions_t*)>
        actions_owner(&actions, [](posix_spawn_file_actions_t* owned) {
            ::posix_spawn_file_actions_destroy(owned);
        });
    check(::posix_spawn_file_actions_adddup2(&actions, out_pipe.write_end.get(), 1) == 0 &&
              ::posix_spawn_file_actions_adddup2(&actions, err_pipe.write_end.get(), 2) == 0,
          "posix_spawn_file_actions_adddup2");
    const std::string size = std::to_string(bytes);
    std::array<char*, 3> argv{const_cast<char*>(tool.c_str()), const_cast<char*>(size.c_str()),
                              nullptr};
    pid_t pid = -1;
    if (const int error =
            ::posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ);
        error != 0) {
        throw std::system_error(error, std::generic_category(), "posix_spawn " + tool);
    }
    out_pipe.write_end.reset();
    err_pipe.write_end.reset();
    std::array<int, 2> fds{out_pipe.read_end.get(), err_pipe.read_end.get()};
    std::array<char*, 2> at = into;
    const std::array<char*, 2> end{into[0] + bytes, into[1] + bytes};
    for (const int fd : fds) {
        ::fcntl(fd, F_SETPIPE_SZ, 1024 * 1024);
    }
    std::uint64_t total = 0;
    while (fds[0] >= 0 || fds[1] >= 0) {
        std::array<pollfd, 2> polled{pollfd{.fd = fds[0], .events = POLLIN, .revents = 0},
                                     pollfd{.fd = fds[1], .events = POLLIN, .revents = 0}};
        if (::poll(polled.data(), polled.size(), -1) < 0) {
            check(errno == EINTR, "poll");
            continue;
        }
        for (std::size_t i = 0; i < 2; ++i) {
            if (polled[i].revents == 0) {
                continue;
            }
            // One byte of room past the end at least, so end of file is seen as such.
            const std::size_t room = at[i] < end[i] ? static_cast<std::size_t>(end[i] - at[i]) : 0;
            char scratch = 0;
            const ssize_t got =
                room > 0 ? ::read(fds[i], at[i], room) : ::read(fds[i], &scratch, 1);
            if (got > 0) {
                at[i] += got;
                total += static_cast<std::uint64_t>(got);
            } else if (got == 0) {
                fds[i] = -1;
            } else {
                check(errno == EINTR, "read");
            }
        }
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        check(errno == EINTR, "waitpid");
    }
    return {total, status};
}

void capture_floor(benchmark::State& state, const std::string& tool, std::uint64_t bytes,
                   terrakiln_bench::Fill fill) {
    for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
        try {
            const auto out = terrakiln_bench::fresh_memory(bytes, fill);
            const auto err = terrakiln_bench::fresh_memory(bytes, fill);
            const auto [read, status] = flood_into(tool, bytes, {out.get(), err.get()});
            benchmark::DoNotOptimize(out.get());
            benchmark::DoNotOptimize(err.get());
            if (status != 0 || read != 2 * bytes) {
                state.SkipWithError("the flood tool's output was not read in full");
                break;
            }
        } catch (const std::exception& error) {
            state.SkipWithError(error.what());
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
        for (const terrakiln_bench::Fill fill : terrakiln_bench::all_fills) {
            benchmark::RegisterBenchmark(
                (std::string("capture_floor_") + terrakiln_bench::fill_name(fill)).c_str(),
                capture_floor, tool, bytes, fill)
                ->Iterations(iterations)
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
        }
    } catch (const std::exception& error) {
        std::cerr << "bench_capture: " << error.what() << '\n';
        return 2;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
