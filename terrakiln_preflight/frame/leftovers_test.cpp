#include "terrakiln_preflight/frame/leftovers.hpp"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "terrakiln_preflight/frame/command_line_text.hpp"

extern char** environ;  // NOLINT(readability-redundant-declaration): POSIX leaves it undeclared

namespace terrakiln_preflight {
namespace {

// A real child process running `program` (found on PATH) with the arguments `words`, the first
// of them its argv[0], as a tool leaves one.
pid_t spawn_as(const char* program, std::vector<std::string> words) {
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int error = ::posix_spawnp(&pid, program, nullptr, nullptr, argv.data(), environ);
    EXPECT_EQ(error, 0) << "posix_spawnp " << program;
    return pid;
}

pid_t spawn(std::vector<std::string> words) {
    const std::string program = words.at(0);
    return spawn_as(program.c_str(), std::move(words));
}

std::string raw_command_line(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Waits (without a time limit of its own: CTest's ends a hang) until `pid` runs `expected`, so
// that what it does before its exec has happened.
void await_command_line(pid_t pid, const std::string& expected) {
    while (command_line_text(raw_command_line(pid)) != expected) {
        ::usleep(1000);
    }
}

bool running_unreaped_child(pid_t pid) {
    return ::waitpid(pid, nullptr, WNOHANG) == 0;
}

// Ends a child the reaper was made to leave, so it does not outlive the test.
void kill_and_reap(pid_t pid) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// Kills and reaps a spawned child when the test ends, whichever way: a failed check must not
// leave a sleeper behind. A child the reaper already reaped is no longer this test's child,
// and waitpid says so before anything could reuse the pid.
class ChildGuard {
  public:
    explicit ChildGuard(pid_t pid) : pid_(pid) {}
    ChildGuard(const ChildGuard&) = delete;
    ChildGuard& operator=(const ChildGuard&) = delete;
    ~ChildGuard() {
        if (pid_ > 0 && running_unreaped_child(pid_)) {
            kill_and_reap(pid_);
        }
    }

  private:
    pid_t pid_;
};

// The one leftover a stand-in signal sender treats differently from the others.
pid_t stubborn = -1;

int send_really(pid_t pid, int signal) {
    return ::kill(pid, signal);
}

// The suite runs unprivileged and the leftover made itself root through a setuid program.
int refuse_for_stubborn(pid_t pid, int signal) {
    if (pid == stubborn) {
        errno = EPERM;
        return -1;
    }
    return ::kill(pid, signal);
}

// The signal is accepted but does not end the process yet, as for one in uninterruptible sleep
// on a dead network mount.
int ineffective_for_stubborn(pid_t pid, int signal) {
    if (pid == stubborn) {
        return 0;
    }
    return ::kill(pid, signal);
}

struct ReapCase {
    const char* name;
    foundation::SendSignal send;
    std::chrono::milliseconds bound;
    bool stubborn_left;
};

std::ostream& operator<<(std::ostream& out, const ReapCase& c) {
    return out << c.name;
}

class Reaper : public ::testing::TestWithParam<ReapCase> {};

TEST_P(Reaper, EndsWhatItCanAndNamesWhatItLeavesWithoutBlocking) {
    const ReapCase& c = GetParam();
    stubborn = spawn({"sleep", "600"});
    const ChildGuard stubborn_guard(stubborn);
    const pid_t plain = spawn({"sleep", "601"});
    const ChildGuard plain_guard(plain);
    ASSERT_GT(stubborn, 0);
    ASSERT_GT(plain, 0);
    await_command_line(stubborn, "sleep 600");
    const LeftoverOutcome outcome = end_leftover_processes(c.send, c.bound);
    EXPECT_FALSE(running_unreaped_child(plain)) << "the other leftover is killed and reaped";
    if (c.stubborn_left) {
        EXPECT_EQ(outcome.killed, 1U);
        ASSERT_EQ(outcome.left_running.size(), 1U);
        EXPECT_EQ(outcome.left_running[0].pid, stubborn);
        EXPECT_EQ(outcome.left_running[0].command_line, "sleep 600");
        EXPECT_TRUE(running_unreaped_child(stubborn)) << "left running, not waited for";
    } else {
        EXPECT_EQ(outcome.killed, 2U);
        EXPECT_TRUE(outcome.left_running.empty());
        EXPECT_FALSE(running_unreaped_child(stubborn));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Reaper,
    ::testing::Values(
        ReapCase{"every_kill_works", send_really, foundation::process_tree_grace, false},
        ReapCase{"kill_refused", refuse_for_stubborn, foundation::process_tree_grace, true},
        // A short bound keeps the test quick; the full one behaves the same.
        ReapCase{"kill_without_effect", ineffective_for_stubborn, std::chrono::milliseconds(100),
                 true}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(ReaperTree, EndsGrandchildrenOrphanedByKillingTheirParent) {
    ASSERT_TRUE(adopt_orphans());
    // Destroyed after the parent's guard, when the grandchild is this process's own child.
    std::optional<ChildGuard> grandchild_guard;
    // The shell starts a grandchild in the background, then becomes a second sleep itself.
    const pid_t parent = spawn({"sh", "-c", "sleep 602 & exec sleep 603"});
    const ChildGuard guard(parent);
    ASSERT_GT(parent, 0);
    await_command_line(parent, "sleep 603");
    std::ifstream listed("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) +
                         "/children");
    pid_t grandchild = -1;
    ASSERT_TRUE(listed >> grandchild) << "the shell's background sleep";
    grandchild_guard.emplace(grandchild);
    const LeftoverOutcome outcome = end_leftover_processes();
    EXPECT_EQ(outcome.killed, 2U);
    EXPECT_TRUE(outcome.left_running.empty());
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "no child left at all";
    EXPECT_EQ(errno, ECHILD);
}

struct TextCase {
    const char* name;
    std::string raw;
    std::string shown;
};

TEST(CommandLineText, OneLineOfBoundedValidText) {
    const std::string at_limit(command_line_quote_bytes, 'x');
    const std::vector<TextCase> cases = {
        {"arguments",
         std::string("sleep\0"
                     "600\0",
                     10),
         "sleep 600"},
        {"empty argument", std::string("a\0\0b\0", 5), "a  b"},
        {"nothing", "", ""},
        {"only separators", std::string("\0\0", 2), ""},
        {"ill-formed UTF-8", std::string("bad\xff\0", 5), "bad\xEF\xBF\xBD"},
        {"control characters", std::string("line\nbreak\x1b[2J\x7f\0", 16), "line?break?[2J?"},
        {"at the limit", at_limit + std::string(1, '\0'), at_limit},
        {"past the limit", at_limit + "yz" + std::string(1, '\0'), at_limit + "..."},
        {"cut inside a character", std::string(command_line_quote_bytes - 1, 'x') + "\xC3\xA9",
         std::string(command_line_quote_bytes - 1, 'x') + "\xEF\xBF\xBD..."},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(command_line_text(c.raw), c.shown);
    }
}

TEST(CommandLineText, ALongRealCommandLineIsCutAndAZombieShowsItsName) {
    const std::string long_word(3 * command_line_quote_bytes, 'w');
    const pid_t running = spawn_as("sleep", {long_word, "605"});
    const ChildGuard guard(running);
    ASSERT_GT(running, 0);
    const std::string shown = std::string(command_line_quote_bytes, 'w') + "...";
    await_command_line(running, shown);
    EXPECT_EQ(command_line_of(running), shown);

    const pid_t exiting = spawn({"true"});
    ASSERT_GT(exiting, 0);
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(exiting), &info, WEXITED | WNOWAIT), 0);
    // A zombie keeps no arguments, only its name.
    EXPECT_EQ(command_line_of(exiting), "[true]");
    ::waitpid(exiting, nullptr, 0);
}

}  // namespace
}  // namespace terrakiln_preflight
