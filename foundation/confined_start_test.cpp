// A start with a Landlock ruleset keeps every rule of a plain start (the same failures, named by
// the same steps; streams left at -1 on /dev/null; the thread's own mask when none is given) and
// names a confinement that cannot be put on as its own step. Where the kernel has no Landlock
// only the last is tried.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/landlock.hpp"
#include "foundation/pipe.hpp"
#include "foundation/spawn.hpp"
#include "foundation/temp_dir.hpp"
#include "foundation/unique_fd.hpp"
#include "testsupport/signal_set.hpp"
#include "testsupport/start_and_wait.hpp"
#include "testsupport/temp_dir.hpp"

namespace foundation {
namespace {

using Started = testsupport::StartedChild;

// Runs `program -c script` under `rules`.
Started start(const char* program, const std::string& script, const StartRules& rules) {
    return testsupport::start_and_wait(program, {"-c", script}, rules);
}

class ConfinedStart : public ::testing::Test {
  protected:
    void SetUp() override {
        const LandlockAbi abi = landlock_abi();
        if (abi.error != 0) {
            GTEST_SKIP() << "this kernel offers no Landlock (errno " << abi.error << ")";
        }
        const UniqueFd dir(::open(writable.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        const UniqueFd null(::open("/dev/null", O_PATH | O_CLOEXEC));
        LandlockRuleset made = make_landlock_ruleset(
            write_confinement_rights(std::min(abi.version, landlock_known_abi)), dir.get(),
            null.get());
        ASSERT_EQ(made.step, LandlockStep::none) << made.error;
        ruleset = std::move(made.fd);
        confinement.landlock_ruleset = ruleset.get();
    }

    StartRules confined(StartRules rules) const {
        rules.confinement = &confinement;
        return rules;
    }

    const TempDir writable = testsupport::make_temp_dir("confined-start");
    UniqueFd ruleset;
    Confinement confinement;
};

TEST_F(ConfinedStart, FailsAsAPlainStartDoesAtTheSameStep) {
    const struct {
        const char* name;
        const char* program;
        StartRules rules;
    } cases[] = {
        {"a stream that is no descriptor", "/bin/sh", {.streams = {-1, 1 << 20, -1}}},
        {"a program that is not there", "/nonexistent/sh", {}},
        {"a bare name without the PATH look-up", "sh", {}},
        {"a bare name looked up on PATH", "sh", {.search_path = true}},
        {"a directory", "/", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Started plain = start(c.program, "exit 0", c.rules);
        const Started confined_run = start(c.program, "exit 0", confined(c.rules));
        EXPECT_EQ(confined_run.error.step, plain.error.step);
        EXPECT_EQ(confined_run.error.error, plain.error.error);
        EXPECT_EQ(confined_run.exit_code, plain.exit_code);
    }
}

TEST_F(ConfinedStart, StreamsAtMinusOneAreDevNullAndTheThreadsMaskIsKept) {
    const Started streams = start("/bin/sh",
                                  "test \"$(readlink /proc/$$/fd/0)\" = /dev/null && "
                                  "test \"$(readlink /proc/$$/fd/1)\" = /dev/null && "
                                  "test \"$(readlink /proc/$$/fd/2)\" = /dev/null && echo written",
                                  confined({.streams = {-1, -1, -1}}));
    EXPECT_EQ(streams.error.step, StartStep::none);
    EXPECT_EQ(streams.exit_code, 0);

    // grep itself, not a shell, which would clear its mask as it starts.
    sigset_t blocked;
    sigset_t old_mask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &old_mask), 0);
    const Started masked = testsupport::start_and_wait(
        "/bin/grep",
        {"-qx", "SigBlk:." + testsupport::status_signal_set({SIGUSR1}), "/proc/self/status"},
        confined({}));
    ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    EXPECT_EQ(masked.error.step, StartStep::none);
    EXPECT_EQ(masked.exit_code, 0);
}

// A stream that already has its number, close-on-exec as every descriptor of this process: the
// child still gets it (as from a suite started with its standard input closed, whose first
// descriptor opened is 0).
TEST_F(ConfinedStart, AStreamAlreadyAtItsNumberIsHandedOnAsAnyOther) {
    const UniqueFd saved_stdin(::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 10));
    ASSERT_TRUE(saved_stdin.valid());
    Pipe input;
    ASSERT_EQ(open_pipe(input), 0);
    ASSERT_EQ(::write(input.write_end.get(), "x\nx\n", 4), 4);
    input.write_end.reset();
    ASSERT_EQ(::dup3(input.read_end.get(), STDIN_FILENO, O_CLOEXEC), STDIN_FILENO);
    const std::string script = "read -r line && test \"$line\" = x";
    const Started plain = start("/bin/sh", script, {.streams = {STDIN_FILENO, -1, -1}});
    const Started confined_run =
        start("/bin/sh", script, confined({.streams = {STDIN_FILENO, -1, -1}}));
    ASSERT_EQ(::dup3(saved_stdin.get(), STDIN_FILENO, 0), STDIN_FILENO);
    EXPECT_EQ(plain.exit_code, 0);
    EXPECT_EQ(confined_run.exit_code, 0);
}

TEST_F(ConfinedStart, WritesOnlyBeneathTheWritableDirectory) {
    const std::string inside = (writable.path() / "made").native();
    const TempDir outside_dir = testsupport::make_temp_dir("confined-start-outside");
    const std::string outside = (outside_dir.path() / "made").native();
    const Started started = start(
        "/bin/sh", "echo in > '" + inside + "' && ! (echo out > '" + outside + "') 2>/dev/null",
        confined({}));
    EXPECT_EQ(started.error.step, StartStep::none);
    EXPECT_EQ(started.exit_code, 0);
    EXPECT_TRUE(std::filesystem::exists(inside));
    EXPECT_FALSE(std::filesystem::exists(outside));
}

// Not a ruleset: the kernel refuses to put it on, and the start says it was the confinement,
// whether the kernel has Landlock or not.
TEST(ConfinedStartStep, ARulesetTheKernelRefusesIsNamedAsTheConfinement) {
    const UniqueFd not_a_ruleset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    const Confinement confinement{.landlock_ruleset = not_a_ruleset.get()};
    const Started started = start("/bin/sh", "exit 0", {.confinement = &confinement});
    EXPECT_EQ(started.error.step, StartStep::confinement);
    EXPECT_NE(started.error.error, 0);
    EXPECT_EQ(started.exit_code, -1);
}

}  // namespace
}  // namespace foundation
