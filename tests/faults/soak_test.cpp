// Many consecutive runs of the whole suite against the project's bake tool, plain and under a
// storm of signals: every run must pass and leave no workspace behind. Then runs against a tool
// that never exits, cancelled by SIGTERM or SIGINT at a random moment: every run must end by
// that signal, promptly, and leave no workspace and no tool behind. The counts come from
// FAULTS_SOAK_RUNS, FAULTS_STORM_RUNS and FAULTS_CANCEL_RUNS when set.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "terrakiln_preflight/frame/workspace.hpp"
#include "tests/faults/private_tmp.hpp"
#include "tests/faults/suite_process.hpp"
#include "tests/faults/tool_pids.hpp"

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

// Far beyond the few milliseconds a cancelled run takes to end; reaching it counts as a hang.
constexpr std::chrono::seconds cancel_guard{10};

TEST(Soak, RunsCancelledAtRandomMomentsEndByTheSignalAndLeaveNoTrace) {
    const int runs = runs_from_env("FAULTS_CANCEL_RUNS", 40);
    EXPECT_GT(runs, 0) << "the run count must be a positive whole number";
    const unsigned seed = std::random_device{}();
    std::cout << "cancel soak seed " << seed << "\n";
    std::mt19937 random(seed);
    // Half the signals land in the first milliseconds (start-up, DAT files, digests), the rest
    // anywhere in the first 400 ms, mostly while both tools run.
    std::uniform_int_distribution<int> early_ms(0, 20);
    std::uniform_int_distribution<int> any_ms(0, 400);
    std::vector<double> exit_ms;
    int problems = 0;
    std::string first_problem;
    for (int i = 0; i < runs; ++i) {
        const PrivateTmp tmp;
        const PrivateTmp pid_dir;
        const ToolPids pids(pid_dir.path());
        const int signal = i % 2 == 0 ? SIGTERM : SIGINT;
        const int delay = i % 4 < 2 ? early_ms(random) : any_ms(random);
        RunningSuite suite({.program = SUITE_WITH_FAULT_TOOL,
                            .args = {},
                            .env = {{"FAULT_TOOL_CASE", "never_exits"},
                                    {"FAULT_TOOL_PID_DIR", pid_dir.path().native()},
                                    {"TMPDIR", tmp.path().native()}},
                            .unset = {"TESTRUN_TEST_THREADS", "TESTRUN_NOCAPTURE"},
                            .file_size_limit = std::nullopt});
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        const auto signalled = std::chrono::steady_clock::now();
        suite.send(signal);
        const SuiteOutcome run = suite.finish(cancel_guard);
        const std::chrono::duration<double, std::milli> took =
            std::chrono::steady_clock::now() - signalled;
        exit_ms.push_back(took.count());
        const bool by_the_signal = !run.killed_after_limit && WIFSIGNALED(run.wait_status) &&
                                   WTERMSIG(run.wait_status) == signal;
        const std::string left =
            tmp.leftovers() + scratch_leftovers_of(run.pid) + pids.running("tool");
        pids.kill_all("tool");
        if (!by_the_signal || !left.empty()) {
            ++problems;
            if (first_problem.empty()) {
                first_problem = "run " + std::to_string(i + 1) + ": signal " +
                                std::to_string(signal) + " after " + std::to_string(delay) +
                                " ms; " + (run.killed_after_limit ? "hung; " : "") +
                                run.how_it_ended() + "\nleft behind:\n" + left +
                                "--- report ---\n" + excerpt(run.output);
            }
        }
    }
    std::sort(exit_ms.begin(), exit_ms.end());
    if (!exit_ms.empty()) {
        std::cout << "cancel: " << runs << " runs, " << problems
                  << " problems; signal to exit median " << exit_ms[exit_ms.size() / 2]
                  << " ms, max " << exit_ms.back() << " ms\n";
    }
    EXPECT_EQ(problems, 0) << first_problem;
}

}  // namespace
}  // namespace faults
