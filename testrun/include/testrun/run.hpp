#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "testrun/sink.hpp"
#include "testrun/test_entry.hpp"

namespace testrun {

// Names of the environment settings the runner reads.
inline constexpr const char* test_threads_variable = "TESTRUN_TEST_THREADS";
inline constexpr const char* nocapture_variable = "TESTRUN_NOCAPTURE";

// The environment settings, read by the caller so that the run itself never touches the
// process environment. An absent setting is std::nullopt.
struct RunEnvironment {
    std::optional<std::string> test_threads{};
    std::optional<std::string> nocapture{};
};

// Knobs that are fixed for real runs and only changed by the runner's own tests.
struct RunSettings {
    // A test still running after this long gets its "has been running" notice, once.
    std::chrono::milliseconds slow_notice_after{std::chrono::seconds(60)};
    // Thread count when neither --test-threads nor TESTRUN_TEST_THREADS is given; 0 means the
    // processor count.
    std::size_t default_test_threads = 0;
};

struct RunIo {
    Sink& out;  // the report
    Sink& err;  // "error: ..." lines and, without capture, failure notices
};

// Runs `registry` under the command line `args` (raw bytes, program name first) and returns
// the exit status: 0 when no selected test failed, 101 otherwise.
int run(std::span<const TestEntry> registry, std::span<const std::string> args, RunIo io,
        const RunEnvironment& environment, const RunSettings& settings = {});

// The settings as this process's environment has them.
RunEnvironment environment_from_process();

// The machine's processor count, 1 when it cannot be read.
std::size_t processor_count();

}  // namespace testrun
