#include "foundation/exit_watch.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <optional>
#include <string_view>

#include "foundation/pipe.hpp"

namespace foundation {
namespace {

// A forked child of this test: exits with 7 at once, or pauses until it is killed. Reaped when
// released, if the test has not.
class Child {
  public:
    explicit Child(bool exits) : pid_(::fork()) {
        if (pid_ == 0) {
            if (!exits) {
                ::pause();
            }
            ::_exit(7);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_;
};

// Whether the child has exited and waits, unreaped, for its owner.
bool unreaped_zombie(pid_t pid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}

// With a pidfd and on the timer where the kernel offers none (the foundation.without_pidfd_open
// entry runs these tests so), the exit is seen and the child is left to its owner to reap.
TEST(ExitWatch, SeesTheExitAndLeavesTheChildUnreaped) {
    const Child child(true);
    ASSERT_GT(child.pid(), 0);
    const ExitWatch watch(child.pid());
    const ExitWatch::WaitOutcome waited = watch.wait(-1, Clock::now() + std::chrono::seconds(30));
    EXPECT_EQ(waited.error, 0);
    EXPECT_EQ(waited.how, ExitWatch::Wait::exited);
    EXPECT_TRUE(watch.exited());
    EXPECT_TRUE(watch.exited()) << "asked twice";
    EXPECT_TRUE(unreaped_zombie(child.pid())) << "the watch reaped the child";
    int status = 0;
    ASSERT_EQ(::waitpid(child.pid(), &status, 0), child.pid()) << "errno " << errno;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << status;
}

TEST(ExitWatch, AWaitForARunningChildEndsAtTheDeadlineOrTheCancellation) {
    const struct {
        std::string_view name;
        bool cancel;
        ExitWatch::Wait how;
    } cases[] = {
        {"deadline", false, ExitWatch::Wait::deadline},
        {"cancelled", true, ExitWatch::Wait::cancelled},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Child child(false);
        ASSERT_GT(child.pid(), 0);
        Pipe cancel;
        ASSERT_EQ(open_pipe(cancel), 0);
        if (c.cancel) {
            ASSERT_EQ(::write(cancel.write_end.get(), "x", 1), 1);
        }
        const ExitWatch watch(child.pid());
        const std::optional<Clock::time_point> deadline =
            c.cancel ? std::nullopt : std::optional(Clock::now() + std::chrono::milliseconds(100));
        const ExitWatch::WaitOutcome waited = watch.wait(cancel.read_end.get(), deadline);
        EXPECT_EQ(waited.error, 0);
        EXPECT_EQ(waited.how, c.how);
        EXPECT_FALSE(watch.exited());
    }
}

}  // namespace
}  // namespace foundation
