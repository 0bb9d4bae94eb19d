#include "foundation/child_process.hpp"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>

namespace foundation {
namespace {

pid_t spawn_sleeper() {
    char program[] = "/bin/sleep";
    char seconds[] = "1000";
    char* argv[] = {program, seconds, nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0) {
        ADD_FAILURE() << "cannot start /bin/sleep";
    }
    return pid;
}

TEST(ChildProcess, ReleasingAnUnwaitedChildKillsAndReapsIt) {
    const pid_t pid = spawn_sleeper();
    ASSERT_GT(pid, 0);
    { const ChildProcess child(pid); }
    // Reaped: the pid is no longer a child of ours (not even a zombie).
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(ChildProcess, MovedFromOwnerLeavesTheChildToTheNewOwner) {
    const pid_t pid = spawn_sleeper();
    ASSERT_GT(pid, 0);
    ChildProcess second;
    {
        ChildProcess first(pid);
        second = std::move(first);
    }
    // Still running and still ours: the moved-from owner did nothing when released.
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), 0);
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    const ChildExit outcome = second.wait();
    EXPECT_EQ(outcome.error, 0);
    EXPECT_TRUE(WIFSIGNALED(outcome.status));
    EXPECT_EQ(WTERMSIG(outcome.status), SIGTERM);
}

// A child of this test that has exited and waits, a zombie, to be reaped by its own pid.
pid_t exited_sibling() {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::_exit(7);
    }
    siginfo_t info{};
    // Until it has exited, without reaping it.
    ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
    return pid;
}

TEST(ChildProcess, AnEmptyOwnerWaitsForNothingAndReapsNoOtherChild) {
    const pid_t sibling = exited_sibling();
    ASSERT_GT(sibling, 0);
    const struct {
        const char* name;
        bool moved_from;
    } cases[] = {{"moved from", true}, {"waited for already", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChildProcess empty;
        ChildProcess other;
        if (c.moved_from) {
            ChildProcess first(spawn_sleeper());
            other = std::move(first);
            // An empty owner, on purpose.
            // NOLINTNEXTLINE(bugprone-use-after-move,clang-analyzer-cplusplus.Move)
            empty = std::move(first);
        } else {
            empty = ChildProcess(spawn_sleeper());
            ASSERT_EQ(::kill(empty.pid(), SIGKILL), 0);
            EXPECT_EQ(empty.wait().error, 0);
        }
        EXPECT_EQ(empty.wait().error, ECHILD);
        empty.kill_and_reap();
    }
    // wait4(-1) would have taken it.
    int status = 0;
    ASSERT_EQ(::waitpid(sibling, &status, 0), sibling);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7);
}

}  // namespace
}  // namespace foundation
