#include "terrakiln_preflight/support/child_process.hpp"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>

namespace terrakiln_preflight {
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
    const WaitOutcome outcome = second.wait();
    EXPECT_EQ(outcome.error, 0);
    EXPECT_TRUE(WIFSIGNALED(outcome.status));
    EXPECT_EQ(WTERMSIG(outcome.status), SIGTERM);
}

}  // namespace
}  // namespace terrakiln_preflight
