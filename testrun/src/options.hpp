#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "expected.hpp"
#include "testrun/run.hpp"

namespace testrun::detail {

enum class Format : std::uint8_t { pretty, terse };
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
};

// Parses the arguments after the program name, with the environment settings standing in for
// options that are absent. The error is the text that follows "error: ".
Expected<Options> parse_options(std::span<const std::string> args,
                                const RunEnvironment& environment);

}  // namespace testrun::detail
