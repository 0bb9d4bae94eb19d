#include "testsupport/child_run.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "foundation/errno_text.hpp"
#include "foundation/temp_dir.hpp"
#include "foundation/unique_fd.hpp"
#include "testsupport/temp_dir.hpp"

namespace testsupport {
namespace {

ChildOutcome run_or_fail(const ChildLaunch& launch) {
    auto ran = run_child(launch);
    if (auto* error = std::get_if<std::string>(&ran)) {
        ADD_FAILURE() << *error;
        return {};
    }
    return std::get<ChildOutcome>(ran);
}

ChildLaunch shell(std::string script) {
    return {.program = "/bin/sh", .args = {"-c", std::move(script)}};
}

TEST(RunChild, ReportsExitCodeAndBothStreamsInterleaved) {
    const ChildOutcome run = run_or_fail(shell("echo out; echo err >&2; echo out2; exit 3"));
    EXPECT_TRUE(run.exited_with(3));
    EXPECT_EQ(run.exit_code(), 3);
    EXPECT_EQ(run.how_it_ended(), "exit 3");
    EXPECT_EQ(run.output, "out\nerr\nout2\n");
}

TEST(RunChild, OverridesAndUnsetsEnvironmentVariables) {
    ::setenv("CHILD_RUN_KEPT", "kept", 1);
    ::setenv("CHILD_RUN_GONE", "here", 1);
    ::setenv("CHILD_RUN_REPLACED", "old", 1);
    ChildLaunch launch = shell(
        R"(echo "$CHILD_RUN_KEPT ${CHILD_RUN_GONE-unset} $CHILD_RUN_REPLACED"; env | grep -c ^CHILD_RUN_REPLACED=)");
    launch.env = {{"CHILD_RUN_REPLACED", "new"}};
    launch.unset = {"CHILD_RUN_GONE"};
    EXPECT_EQ(run_or_fail(launch).output, "kept unset new\n1\n");
}

TEST(RunChild, FeedsInputLargerThanAPipeAndGivesDevNullOtherwise) {
    std::string input(1 << 20, 'x');
    input += "end";
    ChildLaunch fed{.program = "/bin/cat"};
    fed.input = input;
    EXPECT_EQ(run_or_fail(fed).output, input);
    EXPECT_EQ(run_or_fail({.program = "/bin/cat"}).output, "");
}

TEST(RunChild, InputTheChildNeverReadsDoesNotKillTheCaller) {
    // The child stays a moment after it closed its input, so the feed meets the gone reader
    // while the run is still on rather than being stopped by its end.
    ChildLaunch launch = shell("exec 0<&-; sleep 0.5; exit 0");
    launch.input = std::string(1 << 20, 'x');
    EXPECT_TRUE(run_or_fail(launch).exited_with(0));
}

TEST(RunChild, ClosesInheritedDescriptorsAndDefaultsTerminalSignals) {
    // A descriptor this process holds without close-on-exec, as a build tool's jobserver pipe.
    const foundation::UniqueFd inherited(::open("/dev/null", O_RDONLY));
    ASSERT_TRUE(inherited.valid());
    ::signal(SIGTERM, SIG_IGN);
    const ChildOutcome run = run_or_fail(shell("ls /proc/self/fd | wc -l; kill -TERM $$; exit 0"));
    ::signal(SIGTERM, SIG_DFL);
    // 0, 1, 2 and the descriptor ls opens to list them.
    EXPECT_EQ(run.output, "4\n");
    EXPECT_EQ(run.how_it_ended(), "signal " + std::to_string(SIGTERM));
}

TEST(RunChild, FileSizeLimitFailsTheWriteInsteadOfKillingTheWriter) {
    const foundation::TempDir dir = testsupport::make_temp_dir("child-run-test");
    const std::filesystem::path file = dir.path() / "written";
    ChildLaunch launch{.program = "/bin/sh",
                       .args = {"-c", R"(head -c 4096 /dev/zero > "$1" 2>/dev/null; echo $?)", "sh",
                                file.native()}};
    launch.file_size_limit = 1024;
    const ChildOutcome run = run_or_fail(launch);
    EXPECT_TRUE(run.exited_with(0)) << run.how_it_ended();
    EXPECT_EQ(run.output, "1\n");
    EXPECT_EQ(std::filesystem::file_size(file), 1024U);

    // At its default, as a shell's `ulimit -f` leaves it, even where this process ignores it.
    launch.file_size_signal_ignored = false;
    ::signal(SIGXFSZ, SIG_IGN);
    const ChildOutcome killed = run_or_fail(launch);
    ::signal(SIGXFSZ, SIG_DFL);
    EXPECT_EQ(killed.output, std::to_string(128 + SIGXFSZ) + "\n");
}

TEST(RunChild, MissingProgramIsAnErrorOnEitherPath) {
    for (const bool limited : {false, true}) {
        ChildLaunch launch{.program = "/nonexistent/program"};
        if (limited) {
            launch.file_size_limit = 1024;
        }
        auto ran = run_child(launch);
        ASSERT_TRUE(std::holds_alternative<std::string>(ran)) << limited;
        EXPECT_EQ(std::get<std::string>(ran),
                  "start /nonexistent/program: No such file or directory");
    }
}

TEST(RunningChild, KillsTheChildAfterTheLimitAndTakesSignals) {
    auto started = RunningChild::start(shell("echo started; exec sleep 60"));
    ASSERT_TRUE(std::holds_alternative<RunningChild>(started));
    const ChildOutcome limited =
        std::get<RunningChild>(started).finish(std::chrono::milliseconds(200));
    EXPECT_TRUE(limited.killed_after_limit);
    EXPECT_EQ(limited.how_it_ended(), "signal " + std::to_string(SIGKILL));
    EXPECT_EQ(limited.output, "started\n");

    auto signalled = RunningChild::start({.program = "/bin/sleep", .args = {"60"}});
    ASSERT_TRUE(std::holds_alternative<RunningChild>(signalled));
    std::get<RunningChild>(signalled).send(SIGINT);
    const ChildOutcome interrupted = std::get<RunningChild>(signalled).finish();
    EXPECT_FALSE(interrupted.killed_after_limit);
    EXPECT_EQ(interrupted.exit_code(), -1);
    EXPECT_EQ(interrupted.how_it_ended(), "signal " + std::to_string(SIGINT));
}

// poll fails with EINVAL when asked about more descriptors than RLIMIT_NOFILE allows: a failure
// that retrying never cures. The run must end with the error and the child killed and reaped,
// not spin.
TEST(RunningChild, APollFailureEndsTheRunWithTheErrorAndNoChildLeft) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizer runtimes open descriptors of their own (UBSan's type check probes memory
    // through a pipe), which the lowered limit below refuses: their checks, not the drain, fail.
    GTEST_SKIP() << "needs descriptors the sanitizer runtime cannot have under RLIMIT_NOFILE 1";
#endif
    auto started = RunningChild::start({.program = "/bin/sleep", .args = {"1000"}});
    ASSERT_TRUE(std::holds_alternative<RunningChild>(started)) << std::get<std::string>(started);
    auto& child = std::get<RunningChild>(started);
    const pid_t pid = child.pid();
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    const rlimit one{1, before.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &one), 0);
    const ChildOutcome outcome = child.finish();
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
    EXPECT_EQ(outcome.drain_error, EINVAL);
    EXPECT_FALSE(outcome.exited_with(0));
    EXPECT_EQ(outcome.how_it_ended(),
              "output not read: " + foundation::errno_text(EINVAL) + "; killed");
    // Killed and reaped: the pid names no process of ours, not even a zombie.
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

// Runs `body` as process 1 of a new PID namespace (in a new user namespace, so no privilege is
// needed), where kill(-1, ...) reaches only the processes `body` started itself: a test of a
// guard against kill(-1) must not kill everything this user may signal when the guard is
// missing. Gives the body's verdict, or nothing when the kernel refuses the namespaces.
std::optional<bool> in_own_pid_namespace(bool (*body)()) {
    const pid_t outer = ::fork();
    if (outer == 0) {
        if (::unshare(CLONE_NEWUSER | CLONE_NEWPID) != 0 && ::unshare(CLONE_NEWPID) != 0) {
            ::_exit(77);
        }
        const pid_t init = ::fork();
        if (init == 0) {
            ::_exit(body() ? 0 : 1);
        }
        int status = 0;
        while (::waitpid(init, &status, 0) < 0 && errno == EINTR) {
        }
        ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 2);
    }
    int status = 0;
    while (::waitpid(outer, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77) {
        return std::nullopt;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// An owner without a child signals nothing: kill(-1, SIGKILL) from a moved-from owner, or from
// one that has finished, would take its live sibling, here the very child the first was moved
// to. A SIGKILL ends its target moments after kill() returns, so the sibling is given half a
// second to die before the limit ends it: killed by the limit means it was alive until then.
bool empty_owners_signal_nothing() {
    auto started = RunningChild::start({.program = "/bin/sleep", .args = {"60"}});
    auto finished = RunningChild::start({.program = "/bin/true"});
    if (!std::holds_alternative<RunningChild>(started) ||
        !std::holds_alternative<RunningChild>(finished)) {
        return false;
    }
    RunningChild live(std::move(std::get<RunningChild>(started)));
    // NOLINTNEXTLINE(bugprone-use-after-move): the empty owner is the point
    std::get<RunningChild>(started).send(SIGKILL);
    auto& done = std::get<RunningChild>(finished);
    done.finish();
    done.send(SIGKILL);
    return live.finish(std::chrono::milliseconds(500)).killed_after_limit;
}

TEST(RunningChild, AnOwnerWithoutAChildSignalsNoOtherProcess) {
    const std::optional<bool> verdict = in_own_pid_namespace(empty_owners_signal_nothing);
    if (!verdict) {
        GTEST_SKIP() << "no PID namespace of its own may be made here";
    }
    EXPECT_TRUE(*verdict) << "an empty owner's signal reached its sibling";
}

TEST(RunningChild, AnOwnerWithoutAChildWaitsForNothingAndReapsNoOtherChild) {
    // A sibling that has exited, left unreaped: a wait for any child would take it.
    const pid_t sibling = ::fork();
    if (sibling == 0) {
        ::_exit(7);
    }
    ASSERT_GT(sibling, 0);
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(sibling), &info, WEXITED | WNOWAIT), 0);

    auto started = RunningChild::start({.program = "/bin/sleep", .args = {"60"}});
    ASSERT_TRUE(std::holds_alternative<RunningChild>(started)) << std::get<std::string>(started);
    RunningChild second(std::move(std::get<RunningChild>(started)));
    // NOLINTNEXTLINE(bugprone-use-after-move): the empty owner is the point
    EXPECT_EQ(std::get<RunningChild>(started).finish().wait_error, ECHILD);
    second.send(SIGKILL);
    EXPECT_EQ(second.finish().end_signal(), SIGKILL);
    EXPECT_EQ(second.finish().wait_error, ECHILD);

    int status = 0;
    ASSERT_EQ(::waitpid(sibling, &status, 0), sibling);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7);
}

TEST(RunChild, SeparateStreamsAFileOrTheCallersDescriptor) {
    ChildLaunch launch = shell("echo out; echo err >&2; echo out2");
    launch.output = ChildOutput::separate;
    const ChildOutcome apart = run_or_fail(launch);
    EXPECT_EQ(apart.output, "out\nout2\n");
    EXPECT_EQ(apart.errors, "err\n");

    const foundation::TempDir dir = testsupport::make_temp_dir("child-run-test");
    const std::filesystem::path log = dir.path() / "log";
    launch.output = ChildOutput::file;
    launch.output_file = log;
    const ChildOutcome logged = run_or_fail(launch);
    EXPECT_TRUE(logged.exited_with(0));
    EXPECT_EQ(logged.output, "");
    std::ifstream in(log);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "out\nerr\nout2\n");

    const foundation::UniqueFd own(::open(log.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    ASSERT_TRUE(own.valid());
    launch.output = ChildOutput::separate;
    launch.stdout_fd = own.get();
    const ChildOutcome onto = run_or_fail(launch);
    EXPECT_EQ(onto.output, "");
    EXPECT_EQ(onto.errors, "err\n");
    EXPECT_EQ(std::filesystem::file_size(log), 9U);  // "out\nout2\n"
}

TEST(RunChild, ArgumentZeroAndSignalsStartedIgnored) {
    ChildLaunch launch = shell("echo \"$0\"; kill -TERM $$; echo survived");
    launch.args.emplace_back("named-zero");
    launch.ignored_signals = {SIGTERM};
    // With SIGTERM ignored from the start the shell cannot trap or reset it: it lives on.
    const ChildOutcome run = run_or_fail(launch);
    EXPECT_EQ(run.output, "named-zero\nsurvived\n");
    EXPECT_TRUE(run.exited_with(0)) << run.how_it_ended();

    const ChildOutcome renamed =
        run_or_fail({.program = "/bin/sh", .args = {"-c", "echo \"$0\""}, .argv0 = "other-name"});
    EXPECT_EQ(renamed.output, "other-name\n");
}

}  // namespace
}  // namespace testsupport
