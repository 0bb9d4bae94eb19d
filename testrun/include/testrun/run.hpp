#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "testrun/report_property.hpp"
#include "testrun/sink.hpp"
#include "testrun/test_entry.hpp"

namespace testrun {

// Names of the environment settings the runner reads.
inline constexpr const char* test_threads_variable = "TESTRUN_TEST_THREADS";
inline constexpr const char* nocapture_variable = "TESTRUN_NOCAPTURE";
// --ensure-time thresholds per test kind, each "WARN_MS,CRITICAL_MS".
inline constexpr const char* time_unit_variable = "TESTRUN_TIME_UNIT";
inline constexpr const char* time_integration_variable = "TESTRUN_TIME_INTEGRATION";
inline constexpr const char* time_doc_variable = "TESTRUN_TIME_DOC";

// The environment settings, read by the caller so that the run itself never touches the
// process environment. An absent setting is std::nullopt.
struct RunEnvironment {
    std::optional<std::string> test_threads{};
    std::optional<std::string> nocapture{};
    std::optional<std::string> time_unit{};
    std::optional<std::string> time_integration{};
    std::optional<std::string> time_doc{};
};

// What the caller fixes beyond the command line and the environment. The first two are knobs
// fixed for real runs and only changed by the runner's own tests.
struct RunSettings {
    // A test still running after this long gets its "has been running" notice, once.
    std::chrono::milliseconds slow_notice_after{std::chrono::seconds(60)};
    // Thread count when neither --test-threads nor TESTRUN_TEST_THREADS is given; 0 means
    // processor_count().
    std::size_t default_test_threads = 0;
    // The suite's properties for the machine-read reports (see report_property.hpp); run()
    // refuses the run, before any test, when one of them is not acceptable.
    std::span<const ReportProperty> report_properties{};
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

// The processors this process may run on (its CPU affinity), lowered to the CPU quota of its
// cgroup when one is set; 1 when neither can be read.
std::size_t processor_count();

}  // namespace testrun
