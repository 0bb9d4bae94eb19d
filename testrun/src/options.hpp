#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "testrun/run.hpp"
#include "testrun/src/expected.hpp"
#include "testrun/src/time_limits.hpp"

namespace testrun::detail {

enum class Format : std::uint8_t { pretty, terse, json, junit };
enum class ColorChoice : std::uint8_t { automatic, always, never };
// What happens to entries marked ignored: reported as ignored without running (the default),
// the only ones selected and run (--ignored), or run like the others (--include-ignored).
enum class IgnoredMode : std::uint8_t { report, only, include };

struct Options {
    std::vector<std::string> filters;
    std::vector<std::string> skips;
    bool exact = false;
    IgnoredMode ignored = IgnoredMode::report;
    bool run_tests = true;
    bool run_benchmarks = false;
    bool list = false;
    bool help = false;
    std::optional<std::string> logfile;
    bool capture = true;
    bool show_output = false;
    // From --test-threads or else TESTRUN_TEST_THREADS; absent means the default.
    std::optional<std::size_t> test_threads;
    Format format = Format::pretty;
    ColorChoice color = ColorChoice::automatic;

    // The experimental options; each needs --experimental.
    bool fail_fast = false;
    bool shuffle = false;                       // --shuffle, or implied by --shuffle-seed
    std::optional<std::uint64_t> shuffle_seed;  // absent with --shuffle: taken from the clock
    bool report_time = false;                   // also implied by --ensure-time
    std::optional<TimeLimits> ensure_time;      // the thresholds, with --ensure-time
    bool exclude_expected_failures = false;
};

// Parses the arguments after the program name, with the environment settings standing in for
// options that are absent. The error is the text that follows "error: ".
Expected<Options> parse_options(std::span<const std::string> args,
                                const RunEnvironment& environment);

// The help's two sections of options, "Options:" and "Experimental options ...", each option
// with its names, its value's name and its text, from the one table parse_options reads.
std::string options_help();

}  // namespace testrun::detail
