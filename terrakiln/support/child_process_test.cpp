#include "terrakiln/support/child_process.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace terrakiln {
namespace {

const std::vector<std::string> sleeper{"/bin/sleep", "1000"};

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

// Whether `pid`, a child of this process, is still alive half a second from now: a SIGKILL ends
// its target moments after kill() returns, not at once.
bool alive_a_while_later(pid_t pid) {
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) {
        return false;
    }
    pollfd polled{.fd = pidfd, .events = POLLIN, .revents = 0};
    const int ready = ::poll(&polled, 1, 500);
    ::close(pidfd);
    return ready == 0;
}

pid_t start_sibling() {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::pause();
        ::_exit(0);
    }
    return pid;
}

// kill(-1, SIGKILL) from the moved-from or the reaped owner would take the sibling.
bool empty_owners_kill_nothing() {
    const pid_t sibling = start_sibling();
    ChildProcess first(sleeper, "/dev/null");
    const ChildProcess second(std::move(first));
    // The empty owner is the point.
    first.kill_now();  // NOLINT(bugprone-use-after-move,clang-analyzer-cplusplus.Move)
    ChildProcess reaped(sleeper, "/dev/null");
    reaped.kill_now();
    reaped.wait();
    reaped.kill_now();
    const bool alive = alive_a_while_later(sibling);
    ::kill(sibling, SIGKILL);
    return alive;
}

TEST(ChildProcess, AnEmptyOwnerKillsNoOtherProcess) {
    const std::optional<bool> verdict = in_own_pid_namespace(empty_owners_kill_nothing);
    if (!verdict) {
        GTEST_SKIP() << "no PID namespace of its own may be made here";
    }
    EXPECT_TRUE(*verdict) << "an empty owner's kill reached a sibling";
}

TEST(ChildProcess, AnEmptyOwnerWaitsForNothingAndReapsNoOtherChild) {
    // A sibling that has exited, left unreaped: waitpid(-1) would take it.
    const pid_t sibling = ::fork();
    if (sibling == 0) {
        ::_exit(7);
    }
    ASSERT_GT(sibling, 0);
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(sibling), &info, WEXITED | WNOWAIT), 0);

    ChildProcess first(sleeper, "/dev/null");
    ChildProcess second(std::move(first));
    // The empty owner is the point.
    // NOLINTNEXTLINE(bugprone-use-after-move,clang-analyzer-cplusplus.Move)
    EXPECT_THROW(first.wait(), std::system_error);
    second.kill_now();
    EXPECT_TRUE(WIFSIGNALED(second.wait()));
    EXPECT_THROW(second.wait(), std::system_error);

    int status = 0;
    ASSERT_EQ(::waitpid(sibling, &status, 0), sibling);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7);
}

}  // namespace
}  // namespace terrakiln
