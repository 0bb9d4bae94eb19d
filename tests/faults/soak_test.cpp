// Many consecutive runs of the whole suite against the project's bake tool, plain and under a
// storm of signals: every run must pass and leave no workspace behind. The counts come from
// FAULTS_SOAK_RUNS and FAULTS_STORM_RUNS when set.
#include <gtest/gtest.h>

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <system_error>

#include "frame/workspace.hpp"
#include "private_tmp.hpp"
#include "suite_process.hpp"

namespace faults {
namespace {

namespace fs = std::filesystem;

// `fallback` when the variable is unset or empty, its value when it is a whole number, and 0
// (which fails the run count check) for anything else.
int runs_from_env(const char* name, int fallback) {
    const char* text = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): read-only use
    if (text == nullptr || *text == '\0') {
        return fallback;
    }
    const std::string_view digits(text);
    int runs = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), runs);
    return error == std::errc() && end == digits.data() + digits.size() ? runs : 0;
}

// Run dirs of suite process `pid` in the scratch area, which the suite uses instead of TMPDIR
// when the preferred scratch base exists on the machine.
std::string scratch_leftovers_of(pid_t pid) {
    const fs::path area(terrakiln_preflight::scratch_area);
    std::error_code ec;
    if (!fs::is_directory(area, ec)) {
        return "";
    }
    const std::string prefix = "run-" + std::to_string(pid) + "-";
    std::string names;
    for (const auto& entry : fs::directory_iterator(area, ec)) {
        const std::string name = entry.path().filename().native();
        if (name.starts_with(prefix)) {
            names += entry.path().native() + "\n";
        }
    }
    return names;
}

struct Figures {
    int runs = 0;
    int failures = 0;
    int runs_with_leftovers = 0;
    std::string first_problem;
};

// Runs `suite` `runs` times in a row with default test threads, each in a fresh TMPDIR.
Figures soak(const char* label, const fs::path& suite, int runs) {
    const PrivateTmp tmp;
    Figures figures;
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < runs; ++i) {
        const SuiteOutcome run = run_suite({.program = suite,
                                            .args = {},
                                            .env = {{"TMPDIR", tmp.path().native()}},
                                            .unset = {"TESTRUN_TEST_THREADS", "TESTRUN_NOCAPTURE"},
                                            .file_size_limit = std::nullopt});
        ++figures.runs;
        const bool passed =
            run.exited_with(0) &&
            run.output.find("test result: ok. 2 passed; 0 failed; ") != std::string::npos;
        const std::string left = tmp.leftovers() + scratch_leftovers_of(run.pid);
        if (!passed) {
            ++figures.failures;
        }
        if (!left.empty()) {
            ++figures.runs_with_leftovers;
            tmp.clear();
        }
        if ((!passed || !left.empty()) && figures.first_problem.empty()) {
            figures.first_problem = "run " + std::to_string(i + 1) + ": " + run.how_it_ended() +
                                    "\nleft behind:\n" + left + "--- report ---\n" +
                                    excerpt(run.output);
        }
    }
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - started;
    std::cout << label << ": " << figures.runs << " runs, " << figures.failures << " failures, "
              << figures.runs_with_leftovers << " runs with leftovers, " << wall.count()
              << " s wall\n";
    return figures;
}

void expect_clean(const Figures& figures, int runs) {
    EXPECT_GT(runs, 0) << "the run count must be a positive whole number";
    EXPECT_EQ(figures.runs, runs);
    EXPECT_EQ(figures.failures, 0) << figures.first_problem;
    EXPECT_EQ(figures.runs_with_leftovers, 0) << figures.first_problem;
}

TEST(Soak, ConsecutiveRunsOfTheWholeSuitePassAndLeaveNoWorkspace) {
    const int runs = runs_from_env("FAULTS_SOAK_RUNS", 200);
    expect_clean(soak("soak", SUITE_WITH_PROJECT_TOOL, runs), runs);
}

TEST(Soak, RunsUnderAMillisecondSignalStormPassAndLeaveNoWorkspace) {
    const int runs = runs_from_env("FAULTS_STORM_RUNS", 100);
    expect_clean(soak("storm", SUITE_UNDER_SIGNAL_STORM, runs), runs);
}

}  // namespace
}  // namespace faults
