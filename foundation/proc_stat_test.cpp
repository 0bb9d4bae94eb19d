/*
 * Checks the stat parser on literal lines, and the /proc readers against live processes and files.
 * The table tests feed the parser text alone, so they do not depend on what is running. The live
 * test follows one forked child from running to zombie to reaped, and the last two tests compare
 * bounded reads of a proc file with a longer read of it.
 */
#include "foundation/proc_stat.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/read_to_end.hpp"

namespace foundation {
namespace {

// In the third case the first " (" is at index 1 and the last ')' at 13, so the name is the 10
// characters from index 3, and the state and parent are read after it.
TEST(ProcStat, ParsesTheFieldsAroundAnyName) {
    const struct {
        std::string_view text;
        pid_t pid;
        std::string_view comm;
        char state;
        pid_t parent;
    } cases[] = {
        {"42 (sh) S 7 42 42 0 -1", 42, "sh", 'S', 7},
        {"1 (init) S 0 1 1", 1, "init", 'S', 0},
        // The name may hold ") ", spaces, parentheses and a newline: it ends at the last ')'.
        {"9 (a) S 3 (b)) Z 12 9 9", 9, "a) S 3 (b)", 'Z', 12},
        {"9 (x\ny) R 2 0", 9, "x\ny", 'R', 2},
        {"9 () X 5", 9, "", 'X', 5},
        {"9 ( ) S 5\n", 9, " ", 'S', 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        const std::optional<ProcStat> stat = parse_proc_stat(c.text);
        // An ASSERT because the checks below dereference `stat`; a failure ends the whole table,
        // not just this case.
        ASSERT_TRUE(stat.has_value());
        EXPECT_EQ(stat->pid, c.pid);
        EXPECT_EQ(stat->comm, c.comm);
        EXPECT_EQ(stat->state, c.state);
        EXPECT_EQ(stat->parent, c.parent);
    }
}

// Different checks refuse these: "42 (sh) S " leaves 3 characters after the name where 4 are
// needed, -7 parses but is not above 0, and the last parent overflows pid_t in from_chars.
TEST(ProcStat, RefusesTextOfAnotherShape) {
    const std::string_view cases[] = {
        "",
        "42",
        "42 (sh",                          // no end of the name
        "42 (sh)",                         // no state
        "42 (sh) S",                       // no parent
        "42 (sh) S ",                      // an empty parent
        "42 (sh)S 7",                      // no space before the state
        "42 (sh) SS 7",                    // a state of two characters
        "42 (sh) S x7",                    // a parent that is no number
        "42 (sh) S -7",                    // nor a negative one
        "x (sh) S 7",                      // a pid that is no number
        "0 (sh) S 7",                      // nor 0
        "42 sh) S 7",                      // no opening parenthesis
        "(sh) S 7",                        // no pid at all
        "42 (sh) S 99999999999999999999",  // a parent past any pid
    };
    for (const std::string_view text : cases) {
        EXPECT_FALSE(parse_proc_stat(text).has_value()) << std::string(text);
    }
}

TEST(ProcStat, ReadsThisProcessAChildAndItsZombieAndNothingOfAGonePid) {
    const std::optional<ProcStat> self = read_proc_stat(::getpid());
    ASSERT_TRUE(self.has_value());
    EXPECT_EQ(self->pid, ::getpid());
    EXPECT_EQ(self->parent, ::getppid());
    // The process is running while it reads its own entry, so it cannot show as sleeping.
    EXPECT_EQ(self->state, 'R');

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child waits in pause() for the SIGKILL below; _exit keeps it from running the rest of
    // the tests if pause() returns.
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }
    // Its state is left unchecked, since it may not have reached pause() yet.
    std::optional<ProcStat> running = read_proc_stat(child);
    ASSERT_TRUE(running.has_value());
    EXPECT_EQ(running->parent, ::getpid());
    EXPECT_EQ(running->comm, self->comm) << "a forked child keeps its parent's name";
    const std::vector<pid_t> listed = list_pids();
    EXPECT_NE(std::find(listed.begin(), listed.end(), ::getpid()), listed.end());
    EXPECT_NE(std::find(listed.begin(), listed.end(), child), listed.end());

    ASSERT_EQ(::kill(child, SIGKILL), 0);
    // Exited but unreaped: waitid with WNOWAIT sees the end and leaves the zombie in place.
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
    const std::optional<ProcStat> zombie = read_proc_stat(child);
    ASSERT_TRUE(zombie.has_value());
    EXPECT_EQ(zombie->state, 'Z');
    // Reaping removes the /proc entry, so the next read must come back empty.
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    EXPECT_FALSE(read_proc_stat(child).has_value());
}

TEST(ReadFileHead, ReadsAtMostTheBytesAskedForAndNothingOfAMissingFile) {
    const std::string cmdline = read_file_head("/proc/self/cmdline", 4096);
    ASSERT_FALSE(cmdline.empty());
    EXPECT_EQ(read_file_head("/proc/self/cmdline", 3), cmdline.substr(0, 3));
    // With a bound of 0 the file is opened but no read is made.
    EXPECT_EQ(read_file_head("/proc/self/cmdline", 0), "");
    EXPECT_EQ(read_file_head("/nonexistent/file", 10), "");
}

TEST(ReadProcFile, GivesTheBytesOrTheErrnoOfTheOpenOrTheRead) {
    const ReadToEnd whole = read_proc_file("/proc/self/cmdline", 4096);
    EXPECT_EQ(whole.error, 0);
    EXPECT_EQ(whole.bytes, read_file_head("/proc/self/cmdline", 4096));
    EXPECT_EQ(read_proc_file("/proc/self/cmdline", 3).bytes, whole.bytes.substr(0, 3));
    const ReadToEnd missing = read_proc_file("/nonexistent/file", 10);
    EXPECT_EQ(missing.error, ENOENT);
    EXPECT_EQ(missing.bytes, "");
    // A directory opens for reading and fails only at the read, so this covers the read's errno
    // where the missing file covers the open's.
    const ReadToEnd directory = read_proc_file("/proc/self", 10);
    EXPECT_EQ(directory.error, EISDIR);
    EXPECT_EQ(directory.bytes, "");
}

}  // namespace
}  // namespace foundation
