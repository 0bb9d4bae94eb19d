// A sandboxed launch starts the tool as a free one does, in every rule of the start (arguments,
// standard input, descriptors, signal mask and dispositions, working directory, environment,
// launcher, start failures), and only adds the confinement. Skipped where the kernel has no
// Landlock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/landlock.hpp"
#include "foundation/temp_dir.hpp"
#include "foundation/unique_fd.hpp"
#include "terrakiln_preflight/harness/launch.hpp"
#include "terrakiln_preflight/harness/testing/spy_report.hpp"
#include "terrakiln_preflight/harness/testing/write_file.hpp"
#include "testrun/fail.hpp"
#include "testsupport/temp_dir.hpp"

namespace terrakiln_preflight {
namespace {

namespace fs = std::filesystem;

class SandboxedLaunch : public ::testing::Test {
  protected:
    void SetUp() override {
        ::signal(SIGPIPE, SIG_IGN);
        const foundation::LandlockAbi abi = foundation::landlock_abi();
        if (abi.error != 0) {
            GTEST_SKIP() << "this kernel offers no Landlock (errno " << abi.error << ")";
        }
    }

    RunBounds sandboxed() const { return {.sandbox_workspace = workspace.path()}; }

    const foundation::TempDir workspace = testsupport::make_temp_dir("sandbox-launch");
};

// The message a run stops with, or "returned: <status>".
std::string outcome(const std::function<CapturedRun()>& run) {
    try {
        return "returned: " + std::to_string(run().status);
    } catch (const testrun::TestFailure& failure) {
        return failure.message();
    }
}

TEST_F(SandboxedLaunch, TheToolStartsExactlyAsAFreeOneWhateverTheSuiteInherited) {
    // A descriptor without close-on-exec, a blocked signal, an ignored one and a handler, as a
    // build tool, nohup and the suite itself may leave them.
    std::array<int, 2> ends{-1, -1};
    ASSERT_EQ(::pipe(ends.data()), 0);
    const foundation::UniqueFd read_end(ends[0]);
    const foundation::UniqueFd write_end(ends[1]);
    sigset_t blocked;
    sigset_t old_mask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &old_mask), 0);
    const sighandler_t old_usr2 = ::signal(SIGUSR2, SIG_IGN);
    const sighandler_t old_hup = ::signal(SIGHUP, [](int) {});

    const fs::path program = workspace.path() / "spy\xff-tool";
    fs::create_symlink(SPY_TOOL_PATH, program);
    const std::vector<std::string> args{"--dat-dir", "d\xc0\xaf", "", "two words", "\n"};
    const CapturedRun free_run = run_tool(program, args);
    const CapturedRun confined = run_tool(program, args, sandboxed());
    // Under a launcher found on PATH.
    const std::vector<std::string> env{"env"};
    const CapturedRun launched = run_tool(program, args, sandboxed(), env);

    ::signal(SIGHUP, old_hup);
    ::signal(SIGUSR2, old_usr2);
    ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);

    ASSERT_EQ(free_run.status, 0) << free_run.stderr;
    EXPECT_EQ(confined.status, 0) << confined.stderr;
    EXPECT_EQ(confined.stdout, free_run.stdout);
    EXPECT_EQ(confined.stderr, free_run.stderr);
    EXPECT_EQ(launched.status, 0) << launched.stderr;
    EXPECT_EQ(launched.stdout, free_run.stdout);
    EXPECT_EQ(launched.stderr, free_run.stderr);
}

TEST_F(SandboxedLaunch, StartFailuresStopTheTestWithTheSameMessages) {
    const fs::path not_executable = workspace.path() / "plain-file";
    testing::write_file(not_executable, "#!/bin/sh\nexit 0\n", 0644);
    const std::vector<std::string> no_launcher;
    const std::vector<std::string> missing_launcher{"terrakiln-no-such-launcher"};
    const struct {
        fs::path program;
        const std::vector<std::string>& launcher;
    } cases[] = {
        {workspace.path() / "missing", no_launcher},
        {not_executable, no_launcher},
        {workspace.path(), no_launcher},
        {SPY_TOOL_PATH, missing_launcher},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        const std::string free_outcome =
            outcome([&] { return run_tool(c.program, {}, {}, c.launcher); });
        EXPECT_TRUE(free_outcome.starts_with("spawn ")) << free_outcome;
        EXPECT_EQ(outcome([&] { return run_tool(c.program, {}, sandboxed(), c.launcher); }),
                  free_outcome);
    }
    // A workspace that is not there leaves nothing to confine the tool to.
    EXPECT_EQ(outcome([&] {
                  return run_tool(SPY_TOOL_PATH, {},
                                  {.sandbox_workspace = workspace.path() / "gone"});
              }),
              "sandbox unavailable: open workspace " + (workspace.path() / "gone").native() +
                  ": No such file or directory; the tool was not run");
}

// The "fd <n>" lines of the spy's report, or the message the run stopped with.
std::string spy_fds(const std::function<CapturedRun()>& run) {
    try {
        const std::string report = run().stderr;
        std::string fds;
        for (std::size_t at = report.find("fd "); at != std::string::npos;
             at = report.find("fd ", at + 3)) {
            fds += report.substr(at, report.find('\n', at) - at + 1);
        }
        return fds;
    } catch (const testrun::TestFailure& failure) {
        return failure.message();
    }
}

// The ruleset's descriptor and the start's report pipe are this process's own: a tool started at
// the same moment by another thread, sandboxed or not, inherits neither.
TEST_F(SandboxedLaunch, ConcurrentRunsLeakNoDescriptorsIntoEachOther) {
    constexpr int runs_per_thread = 30;
    std::array<std::vector<std::string>, 2> reports;
    const auto spawn_many = [this](std::vector<std::string>& out, bool confined) {
        for (int i = 0; i < runs_per_thread; ++i) {
            out.push_back(spy_fds(
                [&] { return run_tool(SPY_TOOL_PATH, {}, confined ? sandboxed() : RunBounds{}); }));
        }
    };
    std::thread first(spawn_many, std::ref(reports[0]), true);
    std::thread second(spawn_many, std::ref(reports[1]), false);
    first.join();
    second.join();
    for (const std::vector<std::string>& thread_reports : reports) {
        ASSERT_EQ(thread_reports.size(), static_cast<std::size_t>(runs_per_thread));
        for (const std::string& report : thread_reports) {
            EXPECT_EQ(report, "fd 0\nfd 1\nfd 2\n");
        }
    }
}

}  // namespace
}  // namespace terrakiln_preflight
