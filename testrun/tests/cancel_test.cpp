// A run cancelled by a signal, as a process: the report so far and its closing line, the end by
// that same signal, a second signal that ends the run at once, and a signal inherited as
// ignored that stays ignored.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "testsupport/child_run.hpp"

namespace {

constexpr std::chrono::milliseconds patience = std::chrono::seconds(20);

// The cancel demo suite running as a child (testsupport's runner), its standard output and
// error on one pipe.
class DemoRun {
  public:
    DemoRun(const std::vector<std::string>& args, int ignored_signal = 0,
            const std::string& exit_mark = "")
        : child_(start(args, ignored_signal, exit_mark)) {}

    void send(int signal) const { child_.send(signal); }

    // Reads until `text` has appeared; false when the patience runs out first.
    bool wait_for(const std::string& text) {
        const bool found = child_.wait_for_output(text, patience);
        output = child_.output();
        return found;
    }

    // Reads to the end and reaps the child; the raw wait status, or -1 when the patience ran
    // out (the child is then killed).
    int finish() {
        const testsupport::ChildOutcome outcome = child_.finish(patience);
        output = outcome.output;
        return outcome.killed_after_limit || outcome.wait_error != 0 || outcome.drain_error != 0
                   ? -1
                   : outcome.wait_status;
    }

    std::string output;

  private:
    static testsupport::RunningChild start(const std::vector<std::string>& args, int ignored_signal,
                                           const std::string& exit_mark) {
        testsupport::ChildLaunch launch{.program = CANCEL_DEMO_SUITE, .args = args};
        if (!exit_mark.empty()) {
            launch.env = {{"CANCEL_DEMO_EXIT_MARK", exit_mark}};
        }
        if (ignored_signal != 0) {
            launch.ignored_signals = {ignored_signal};
        }
        auto started = testsupport::RunningChild::start(launch);
        if (auto* error = std::get_if<std::string>(&started)) {
            throw std::runtime_error(*error);
        }
        return std::move(std::get<testsupport::RunningChild>(started));
    }

    testsupport::RunningChild child_;
};

// A file the demo suite's exit hook writes into; removed with the test.
class ExitMark {
  public:
    ExitMark()
        : path_(std::filesystem::temp_directory_path() /
                ("testrun-exit-mark-" + std::to_string(::getpid()))) {
        std::filesystem::remove(path_);
    }
    ExitMark(const ExitMark&) = delete;
    ExitMark& operator=(const ExitMark&) = delete;
    ~ExitMark() { std::filesystem::remove(path_); }

    std::string path() const { return path_.native(); }
    std::string text() const {
        std::ifstream in(path_);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

  private:
    std::filesystem::path path_;
};

TEST(ExitHook, RunsAfterAnOrdinaryRun) {
    const ExitMark mark;
    DemoRun run({"passes"}, 0, mark.path());
    const int status = run.finish();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << run.output;
    EXPECT_EQ(mark.text(), "before exit\n");
}

struct SignalCase {
    int signal;
    const char* name;
};

class CancelledRun : public ::testing::TestWithParam<SignalCase> {};

TEST_P(CancelledRun, ReportsTheResultsSoFarAndEndsByTheSignal) {
    const SignalCase c = GetParam();
    // One at a time: the first test waits to be cancelled, the second never starts.
    const ExitMark mark;
    DemoRun run({"--test-threads", "1", "awaits_cancellation", "passes"}, 0, mark.path());
    ASSERT_TRUE(run.wait_for("test awaits_cancellation ... ")) << run.output;
    run.send(c.signal);
    const int status = run.finish();
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status << "\n" << run.output;
    EXPECT_EQ(WTERMSIG(status), c.signal);
    const std::string name(c.name);
    EXPECT_NE(run.output.find("test awaits_cancellation ... FAILED\n"), std::string::npos)
        << run.output;
    // At the test's entry: stop_if_cancelled() is no check of the test's own.
    EXPECT_NE(run.output.find("failed:\ninterrupted by " + name +
                              "\nat testrun/tests/cancel_demo_main.cpp:45:21\n"
                              "re-run just this test with: "),
              std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("test passes ..."), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("\ntest result: FAILED. 0 passed; 1 failed; 0 ignored; 0 measured; "
                              "1 filtered out; finished in "),
              std::string::npos)
        << run.output;
    EXPECT_TRUE(run.output.ends_with("s\n\ntest run interrupted by " + name + "; 1 test not run\n"))
        << "the closing line follows the summary\n"
        << run.output;
    EXPECT_EQ(mark.text(), "before exit\n") << "the exit hook runs before the signal ends the run";
}

INSTANTIATE_TEST_SUITE_P(Signals, CancelledRun,
                         ::testing::Values(SignalCase{SIGINT, "SIGINT"},
                                           SignalCase{SIGTERM, "SIGTERM"},
                                           SignalCase{SIGHUP, "SIGHUP"}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(CancelledRun, SecondSignalEndsTheRunAtOnce) {
    DemoRun run({"--test-threads", "1", "--no-capture", "ignores_cancellation"});
    ASSERT_TRUE(run.wait_for("test ignores_cancellation ... ")) << run.output;
    run.send(SIGTERM);
    ASSERT_TRUE(run.wait_for("saw the cancellation\n")) << run.output;
    run.send(SIGINT);
    const int status = run.finish();
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status << "\n" << run.output;
    EXPECT_EQ(WTERMSIG(status), SIGINT);
    EXPECT_EQ(run.output.find("test result:"), std::string::npos) << run.output;
}

TEST(CancelledRun, SignalInheritedAsIgnoredStaysIgnored) {
    // As under nohup: the hang-up is not the run's to act on.
    DemoRun run({"--test-threads", "1", "awaits_cancellation"}, SIGHUP);
    ASSERT_TRUE(run.wait_for("test awaits_cancellation ... ")) << run.output;
    run.send(SIGHUP);
    run.send(SIGTERM);
    const int status = run.finish();
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status << "\n" << run.output;
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_NE(run.output.find("interrupted by SIGTERM\n"), std::string::npos) << run.output;
}

}  // namespace
