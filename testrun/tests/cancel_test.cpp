// A run cancelled by a signal, as a process: the report so far and its closing line, the end by
// that same signal, a second signal that ends the run at once, and a signal inherited as
// ignored that stays ignored.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/unique_fd.hpp"
#include "testrun/tests/harness.hpp"

namespace {

using foundation::UniqueFd;
using Clock = std::chrono::steady_clock;

constexpr auto patience = std::chrono::seconds(20);

// The cancel demo suite running as a child, its standard output and error on one pipe.
class DemoRun {
  public:
    DemoRun(const std::vector<std::string>& args, int ignored_signal = 0,
            const std::string& exit_mark = "") {
        std::array<int, 2> ends{};
        if (::pipe2(ends.data(), O_CLOEXEC) != 0) {
            throw std::runtime_error(std::strerror(errno));
        }
        output_.reset(ends[0]);
        const foundation::UniqueFd write_end(ends[1]);
        std::vector<std::string> owned{CANCEL_DEMO_SUITE};
        owned.insert(owned.end(), args.begin(), args.end());
        std::vector<char*> argv = testrun::testing::argv_of(owned);
        std::vector<std::string> env_entries;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            env_entries.emplace_back(*entry);
        }
        if (!exit_mark.empty()) {
            env_entries.push_back("CANCEL_DEMO_EXIT_MARK=" + exit_mark);
        }
        std::vector<char*> envp = testrun::testing::argv_of(env_entries);
        pid_ = ::fork();
        if (pid_ == 0) {
            // Async-signal-safe calls only, as in any child of a threaded process.
            ::dup2(write_end.get(), STDOUT_FILENO);
            ::dup2(write_end.get(), STDERR_FILENO);
            if (ignored_signal != 0) {
                struct sigaction ignore {};
                ignore.sa_handler = SIG_IGN;
                ::sigaction(ignored_signal, &ignore, nullptr);
            }
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        if (pid_ < 0) {
            throw std::runtime_error(std::strerror(errno));
        }
    }
    DemoRun(const DemoRun&) = delete;
    DemoRun& operator=(const DemoRun&) = delete;
    ~DemoRun() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    void send(int signal) const { ::kill(pid_, signal); }

    // Reads until `text` has appeared; false when the patience runs out first.
    bool wait_for(const std::string& text) {
        const auto until = Clock::now() + patience;
        while (output.find(text) == std::string::npos) {
            if (!read_some(until)) {
                return false;
            }
        }
        return true;
    }

    // Reads to the end and reaps the child; the raw wait status, or -1 when the patience ran
    // out (the child is then killed).
    int finish() {
        const auto until = Clock::now() + patience;
        while (read_some(until)) {
        }
        if (Clock::now() >= until) {
            return -1;
        }
        int status = 0;
        ::waitpid(std::exchange(pid_, -1), &status, 0);
        return status;
    }

    std::string output;

  private:
    // False at end of file or when `until` has passed.
    bool read_some(Clock::time_point until) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        pollfd polled{.fd = output_.get(), .events = POLLIN, .revents = 0};
        if (left.count() <= 0 || ::poll(&polled, 1, static_cast<int>(left.count())) <= 0) {
            return false;
        }
        std::array<char, 4096> chunk{};
        const ssize_t got = ::read(output_.get(), chunk.data(), chunk.size());
        if (got <= 0) {
            return false;
        }
        output.append(chunk.data(), static_cast<std::size_t>(got));
        return true;
    }

    pid_t pid_ = -1;
    foundation::UniqueFd output_;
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
