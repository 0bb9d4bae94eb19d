/*
 * Runs run_tool on real child processes and checks the captured status and streams, or the exact
 * text of the failure it throws. Most children are small shell scripts that the fixture writes
 * into a temporary directory; the others are a spy program whose report shows the arguments,
 * descriptors, signals and directory it was started with. Tests about killing have the script
 * write its process id to a file before it blocks, so that once run_tool has thrown, the test can
 * ask the kernel what is left. These files are removed after each case, because the cases of one
 * test share a path.
 */
#include "terrakiln_preflight/harness/launch.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/temp_dir.hpp"
#include "foundation/unique_fd.hpp"
#include "terrakiln_preflight/harness/quote_output.hpp"
#include "terrakiln_preflight/harness/testing/spy_report.hpp"
#include "terrakiln_preflight/harness/testing/write_file.hpp"
#include "testrun/fail.hpp"
#include "testsupport/signal_set.hpp"
#include "testsupport/temp_dir.hpp"

namespace terrakiln_preflight {
namespace {

using testing::expected_spy_args;
using testing::write_file;

// EF BF BD is U+FFFD in UTF-8, the character that lossy decoding puts in place of bytes that form
// no valid sequence.
constexpr std::string_view replacement = "\xEF\xBF\xBD";

// Like the suite: it ignores SIGPIPE, which the tool must not inherit.
class Launch : public ::testing::Test {
  protected:
    // Runs once before the first test of this fixture and is not undone, so the disposition holds
    // for the whole process from then on. One test below asserts it before relying on it.
    static void SetUpTestSuite() { ::signal(SIGPIPE, SIG_IGN); }

    // Writes `body` as an executable sh script and returns its path. The counter gives each script
    // of a test its own name (tool1, tool2), so a launcher and the tool it starts can exist side
    // by side.
    std::filesystem::path script(std::string_view body) {
        std::filesystem::path path = dir.path() / ("tool" + std::to_string(++scripts));
        write_file(path, "#!/bin/sh\n" + std::string(body) + "\n", 0755);
        return path;
    }

    const foundation::TempDir dir = testsupport::make_temp_dir("harness-test");
    int scripts = 0;
};

struct ScriptCase {
    std::string_view name;
    std::string_view body;
    // On Linux an exit code sits in the second byte, so exit 1 reads as 1 * 256 = 256, while a
    // fatal signal sits in the low bits, so SIGKILL reads as plain 9.
    int status;  // raw wait status
    std::string stdout_text;
    std::string stderr_text;
};

TEST_F(Launch, CapturesStatusAndBothStreamsOfScripts) {
    const std::string r(replacement);
    // F0 90 80 is the valid start of a four-byte sequence, so when the letter A cuts it short, the
    // three bytes become one replacement character and A survives. The sizes in the millions
    // exceed a pipe's default capacity of 64 KiB many times over: a reader that waited for the end
    // of stdout before touching stderr would leave the writer blocked for good.
    const std::vector<ScriptCase> cases{
        {"silent", "exit 0", 0, "", ""},
        {"exit code 1", "echo out; echo err >&2; exit 1", 256, "out\n", "err\n"},
        {"killed by a signal", "printf partial; kill -9 $$", SIGKILL, "partial", ""},
        {"lone FF", R"(printf '\377')", 0, r, ""},
        {"truncated four-byte sequence then a letter", R"(printf '\360\220\200A')", 0, r + "A", ""},
        // Together E2 82 AC would be a valid euro sign; each stream on its own is broken.
        {"streams decoded apart", R"(printf '\342\202'; printf '\254' >&2)", 0, r, r},
        {"interleaved writes", "printf a; printf b >&2; printf c; printf d >&2", 0, "ac", "bd"},
        {"more than a pipe's capacity on stderr before any stdout",
         R"(head -c 2000000 /dev/zero | tr '\0' e >&2; printf done)", 0, "done",
         std::string(2000000, 'e')},
        {"both streams large", R"(head -c 3000000 /dev/zero | tr '\0' o &
          head -c 3000000 /dev/zero | tr '\0' e >&2; wait)",
         0, std::string(3000000, 'o'), std::string(3000000, 'e')},
        // Large enough on both sides for the two streams to be decoded side by side.
        {"both streams large, each ending in half a euro sign",
         R"(head -c 9000000 /dev/zero | tr '\0' o; printf '\342\202'
          head -c 9000000 /dev/zero | tr '\0' e >&2; printf '\254' >&2)",
         0, std::string(9000000, 'o') + r,  // NOLINT(bugprone-string-constructor): meant large
         std::string(9000000, 'e') + r},    // NOLINT(bugprone-string-constructor)
        {"grandchild still writing after the tool exits", "(sleep 0.2; printf late) & printf early",
         0, "earlylate", ""},
        // A drain that stopped at the first end of file would lose all of standard error.
        {"stdout closed, then stderr written after a pause",
         R"(printf out; exec >&-; sleep 0.2; head -c 300000 /dev/zero | tr '\0' e >&2)", 0, "out",
         std::string(300000, 'e')},
    };
    for (const ScriptCase& c : cases) {
        SCOPED_TRACE(c.name);
        const CapturedRun run = run_tool(script(c.body), {});
        EXPECT_EQ(run.status, c.status);
        // Compared inside EXPECT_TRUE because EXPECT_EQ would print both strings on a mismatch,
        // and some hold millions of bytes; the first 200 are enough to tell what went wrong.
        EXPECT_TRUE(run.stdout == c.stdout_text) << run.stdout.substr(0, 200);
        EXPECT_TRUE(run.stderr == c.stderr_text) << run.stderr.substr(0, 200);
    }
}

// Whether `pid` still names a process (a zombie included).
bool exists(pid_t pid) {
    // Signal 0 delivers nothing and only checks that the target can be signalled. Since a zombie
    // still counts, false for a former child shows that it was reaped as well as killed.
    return ::kill(pid, 0) == 0;
}

// Returns the -1 it starts with when the file is missing or empty, so callers have to check for a
// positive number before using the result.
pid_t pid_in(const std::filesystem::path& file) {
    std::ifstream in(file);
    pid_t pid = -1;
    in >> pid;
    return pid;
}

// In the first two cases exec replaces the shell without changing its process id, so the recorded
// $$ is the process that sleeps. The second closes both pipes first: draining ends at once, and
// the limit has to be enforced while waiting for the exit. The third records $!, the background
// process that inherited the pipes, and not the tool.
TEST_F(Launch, RunsThatOutstayTheirBoundsStopTheTestWithTheOutputSoFar) {
    const std::string pid_file = (dir.path() / "pid").native();
    const struct {
        std::string_view name;
        std::string body;
        RunBounds bounds;
        std::string message;  // after "terrakiln (<program>) "
    } cases[] = {
        {"never exits",
         "echo $$ > " + pid_file + "; printf partial; printf oops >&2; exec sleep 60",
         RunBounds{.limit = std::chrono::seconds(1)},
         "did not finish within the run limit of 1 seconds and was killed; stdout=partial "
         "stderr=oops"},
        {"closes its streams, then never exits",
         "echo $$ > " + pid_file + "; printf partial; exec >&- 2>&-; exec sleep 60",
         RunBounds{.limit = std::chrono::seconds(1)},
         "did not finish within the run limit of 1 seconds and was killed; stdout=partial "
         "stderr="},
        {"leaves a process holding its streams",
         "printf partial; sleep 60 </dev/null & echo $! > " + pid_file + "; exit 3",
         RunBounds{.holder_grace = std::chrono::milliseconds(200)},
         "exited (wait status 768), but a process it started still holds its output open "
         "200 ms later; stdout=partial stderr="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path program = script(c.body);
        try {
            run_tool(program, {}, c.bounds);
            ADD_FAILURE() << "run_tool returned";
        } catch (const testrun::TestFailure& failure) {
            EXPECT_EQ(failure.message(), "terrakiln (" + program.native() + ") " + c.message);
        }
        const pid_t pid = pid_in(pid_file);
        // This has to stop the test, not just record a failure: kill with -1 signals every process
        // the caller may signal, and with 0 its own process group.
        ASSERT_GT(pid, 0);
        // The limit tells the cases apart. Where it is set, the file names the tool, which must be
        // gone; the holder case leaves it at zero, and there the file names the surviving process.
        if (c.bounds.limit.count() > 0) {
            EXPECT_FALSE(exists(pid)) << "the tool was left running or unreaped";
        } else {
            // The holder is not the tool's to end; the test ends it.
            EXPECT_TRUE(exists(pid));
            ::kill(pid, SIGKILL);
        }
        // Without this, a script that failed before writing its id would be judged by the previous
        // case's process.
        std::filesystem::remove(pid_file);
    }
}

// "<start>[... N bytes left out ...]<end>" with N whatever it came to, or a mismatch.
::testing::AssertionResult is_excerpt(const std::string& quoted, char byte) {
    const std::string edge(quoted_edge_bytes, byte);
    const std::string marker = "[... ";
    const std::size_t at = quoted.find(marker);
    // The marker must start right after the first edge. If it is missing, find returns npos, which
    // differs from the edge size too, so a stream quoted whole is also a mismatch. The filler
    // bytes cannot be taken for the marker, as they are a single repeated letter.
    if (at != edge.size() || quoted.compare(0, edge.size(), edge) != 0 ||
        !quoted.ends_with(" bytes left out ...]" + edge)) {
        return ::testing::AssertionFailure() << "not an excerpt: " << quoted.substr(0, 100);
    }
    return ::testing::AssertionSuccess();
}

// /dev/zero never ends and no time limit is set, so only the output limit can stop these tools.
// The stderr case also writes a few bytes to stdout, to show that the stream within its limit is
// quoted whole.
TEST_F(Launch, AStreamPastTheOutputLimitKillsTheToolAndQuotesItsEdges) {
    const std::string pid_file = (dir.path() / "pid").native();
    const struct {
        std::string_view name;
        std::string body;
        std::string stream;
        char byte;
    } cases[] = {
        {"stdout", "echo $$ > " + pid_file + R"(; exec tr '\0' o </dev/zero)", "stdout", 'o'},
        {"stderr", "echo $$ > " + pid_file + R"(; printf quiet; exec tr '\0' e </dev/zero >&2)",
         "stderr", 'e'},
    };
    // The expected messages spell this number out, so the two must change together.
    constexpr std::size_t limit = 200000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path program = script(c.body);
        try {
            run_tool(program, {}, RunBounds{.output_limit = limit});
            ADD_FAILURE() << "run_tool returned";
        } catch (const testrun::TestFailure& failure) {
            const std::string head = "terrakiln (" + program.native() +
                                     ") wrote more than the output limit of 200000 bytes to " +
                                     c.stream + " and was killed; stdout=";
            const std::string& message = failure.message();
            // Fatal on a mismatch, because the offsets below are counted from the length of
            // `head`.
            ASSERT_TRUE(message.starts_with(head)) << message.substr(0, 300);
            // The first match is the real separator, since the quoted stdout holds only the letter
            // o, the excerpt marker or the word quiet.
            const std::size_t split = message.find(" stderr=");
            ASSERT_NE(split, std::string::npos);
            const std::string out = message.substr(head.size(), split - head.size());
            // 8 is the length of " stderr=".
            const std::string err = message.substr(split + 8);
            if (c.byte == 'o') {
                EXPECT_TRUE(is_excerpt(out, 'o'));
                EXPECT_EQ(err, "");
            } else {
                EXPECT_EQ(out, "quiet");
                EXPECT_TRUE(is_excerpt(err, 'e'));
            }
            // The excerpt alone takes two edges, so its marker, the separator and the other stream
            // must fit within the length of a third. A message that carried the flood itself would
            // be far longer.
            EXPECT_LT(message.size(), head.size() + 3 * quoted_edge_bytes);
        }
        const pid_t pid = pid_in(pid_file);
        ASSERT_GT(pid, 0);
        EXPECT_FALSE(exists(pid)) << "the tool was left running or unreaped";
        std::filesystem::remove(pid_file);
    }
}

TEST_F(Launch, SignalDeathIsReportedAsSuchInTheRawStatus) {
    // The shell signals itself, so the low bits hold SIGTERM. Had something in between turned the
    // death into an exit code, in the shell's way of 128 + 15 = 143, WIFSIGNALED would be false.
    const CapturedRun run = run_tool(script("kill -TERM $$"), {});
    ASSERT_TRUE(WIFSIGNALED(run.status));
    EXPECT_EQ(WTERMSIG(run.status), SIGTERM);
}

TEST_F(Launch, ArgumentVectorArrivesByteExact) {
    // Program path and arguments with bytes that are not UTF-8, and texts a shell would mangle.
    const std::filesystem::path program = dir.path() / "spy\xff\xfe-tool";
    // The link gives the spy a path containing FF and FE, bytes that occur in no valid UTF-8 text.
    // Argument 0 is expected to be this path, not the link's target.
    std::filesystem::create_symlink(SPY_TOOL_PATH, program);
    const std::vector<std::string> args{
        "--dat-dir", dir.path().native() + "/d\xc0\xaf/dat", "", "two words", "*", "$HOME", "'\"\\",
        "\n"};
    const CapturedRun run = run_tool(program, args);
    ASSERT_EQ(run.status, 0) << run.stderr;
    std::vector<std::string> argv{program.native()};
    argv.insert(argv.end(), args.begin(), args.end());
    EXPECT_EQ(run.stdout, expected_spy_args(argv));
}

// Descriptors any child of this process would inherit: the standard three and whatever this
// test process itself was handed without close-on-exec.
std::string inheritable_fds() {
    std::vector<int> fds;
    DIR* dir = ::opendir("/proc/self/fd");
    const int own = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        const int fd = std::stoi(entry->d_name);
        // The descriptor that opendir opened for this listing is left out. 0 to 2 count whatever
        // their flags, because the child gets those three through dup2, which clears close-on-exec
        // on the copy.
        if (fd != own && (fd <= 2 || (::fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0)) {
            fds.push_back(fd);
        }
    }
    ::closedir(dir);
    // Sorted as numbers before formatting, since as text 10 would come before 2. The result has
    // the same form as spy_fds, so the two can be compared as strings.
    std::sort(fds.begin(), fds.end());
    std::string lines;
    for (const int fd : fds) {
        lines += "fd " + std::to_string(fd) + "\n";
    }
    return lines;
}

// Joins the matches of `key`, each from the key to the end of its line, so a key reported twice
// shows up as two lines and fails a comparison with one. An absent key gives an empty string. On a
// last line without a newline, `end` is npos: substr then takes the rest, and the next find ends
// the loop.
std::string report_line(const std::string& report, std::string_view key) {
    std::string lines;
    std::size_t at = 0;
    while ((at = report.find(key, at)) != std::string::npos) {
        const std::size_t end = report.find('\n', at);
        lines += report.substr(at, end - at + 1);
        at = end;
    }
    return lines;
}

// Sorted "fd <n>" lines of the spy's report.
std::string spy_fds(const std::string& report) {
    // Sorting makes the result independent of the order in which the spy lists its descriptors. A
    // descriptor that leaked twice still gives two lines, as nothing is merged.
    std::vector<int> fds;
    std::size_t at = 0;
    while ((at = report.find("fd ", at)) != std::string::npos) {
        fds.push_back(std::stoi(report.substr(at + 3)));
        at += 3;
    }
    std::sort(fds.begin(), fds.end());
    std::string lines;
    for (const int fd : fds) {
        lines += "fd " + std::to_string(fd) + "\n";
    }
    return lines;
}

constexpr std::string_view standard_fds = "fd 0\nfd 1\nfd 2\n";

// Descriptors without close-on-exec, a blocked signal and an ignored one in the launching
// process, as a build tool's jobserver pipe, a CI agent and nohup hand them to the suite.
class InheritedState {
  public:
    InheritedState() {
        std::array<int, 2> fds{-1, -1};
        // Plain pipe leaves close-on-exec clear on both ends, which is what makes them
        // inheritable. It comes before the signal changes, so a throw here, after which the
        // destructor does not run, leaves no signal state to restore.
        if (::pipe(fds.data()) != 0) {
            throw std::runtime_error("pipe failed");
        }
        leaked_ = {foundation::UniqueFd(fds[0]), foundation::UniqueFd(fds[1])};
        sigset_t blocked;
        sigemptyset(&blocked);
        // The mask belongs to the calling thread and is inherited by a child started from it, so
        // this object must be created on the thread that calls run_tool.
        sigaddset(&blocked, SIGUSR1);
        ::pthread_sigmask(SIG_BLOCK, &blocked, &old_mask_);
        old_usr2_ = ::signal(SIGUSR2, SIG_IGN);
    }
    InheritedState(const InheritedState&) = delete;
    InheritedState& operator=(const InheritedState&) = delete;
    ~InheritedState() {
        ::signal(SIGUSR2, old_usr2_);
        ::pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
    }

  private:
    std::array<foundation::UniqueFd, 2> leaked_;
    // The whole previous mask is kept and put back, so SIGUSR1 stays blocked afterwards if it
    // already was before.
    sigset_t old_mask_{};
    sighandler_t old_usr2_ = SIG_DFL;
};

TEST_F(Launch, ChildGetsNullStdinOnlyStandardFdsDefaultSigpipeAndTheSuitesCwdAndEnvironment) {
    // signal returns the previous disposition, so this reads it and leaves it as it was.
    ASSERT_EQ(::signal(SIGPIPE, SIG_IGN), SIG_IGN) << "the test must run with SIGPIPE ignored";
    CapturedRun run;
    {
        // The inner scope ends the borrowed signal state before the assertions, while `run`
        // outlives it.
        const InheritedState inherited;
        // Guards against an empty test: if nothing but the standard three could be inherited, the
        // descriptor check below would pass even if the launch closed nothing.
        ASSERT_NE(inheritable_fds(), standard_fds) << "the test must hand on descriptors";
        run = run_tool(SPY_TOOL_PATH, {});
    }
    ASSERT_EQ(run.status, 0) << run.stderr;
    EXPECT_EQ(report_line(run.stderr, "stdin "), "stdin dev-null eof\n");
    EXPECT_EQ(spy_fds(run.stderr), standard_fds);
    EXPECT_EQ(report_line(run.stderr, "sigpipe "), "sigpipe default\n");
    // SIGUSR1 was blocked in the launching thread, so an empty set here shows that the child's
    // mask was replaced and not inherited.
    EXPECT_EQ(report_line(run.stderr, "sigblk "),
              "sigblk " + testsupport::status_signal_set({}) + "\n");
    // SIGPIPE, which the suite ignores, is back at its default; SIGUSR2 stays ignored. So do
    // signals 32 and 33, which glibc keeps for its threads (below SIGRTMIN): its posix_spawn
    // ignores them in the child before the exec, and an ignored signal stays ignored across it.
    EXPECT_EQ(report_line(run.stderr, "sigign "),
              "sigign " + testsupport::status_signal_set({SIGUSR2, 32, 33}) + "\n");
    EXPECT_EQ(report_line(run.stderr, "cwd "),
              "cwd " + testing::hex(std::filesystem::current_path().native()) + "\n");
    // One variable serves as the sample for the whole inherited environment.
    const char* path = std::getenv("PATH");
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(report_line(run.stderr, "path "), "path " + testing::hex(path) + "\n");
}

// While one thread starts its child, the other may have its own pipes open. Those must not appear
// in the child, or a run could wait for end of file on a pipe held open by a stranger.
TEST_F(Launch, ConcurrentRunsLeakNoDescriptorsIntoEachOther) {
    const std::string expected(standard_fds);
    constexpr int runs_per_thread = 40;
    std::vector<std::string> reports[2];
    // Each thread appends to its own vector, so no lock is needed; the main thread reads them only
    // after both joins.
    auto spawn_many = [](std::vector<std::string>& reports_out) {
        for (int i = 0; i < runs_per_thread; ++i) {
            // An exception that left a thread's function would end the whole process through
            // std::terminate. Storing the message instead makes it an entry that differs from the
            // expected descriptors, and keeps the count at 40.
            try {
                reports_out.push_back(spy_fds(run_tool(SPY_TOOL_PATH, {}).stderr));
            } catch (const testrun::TestFailure& failure) {
                reports_out.push_back(failure.message());
            }
        }
    };
    std::thread first(spawn_many, std::ref(reports[0]));
    std::thread second(spawn_many, std::ref(reports[1]));
    first.join();
    second.join();
    for (const auto& thread_reports : reports) {
        ASSERT_EQ(thread_reports.size(), runs_per_thread);
        for (const std::string& report : thread_reports) {
            EXPECT_EQ(report, expected);
        }
    }
}

TEST_F(Launch, StartFailuresStopTheTestWithTheSystemError) {
    const std::filesystem::path not_executable = dir.path() / "plain-file";
    write_file(not_executable, "#!/bin/sh\nexit 0\n", 0644);
    // A missing file gives ENOENT; a file without an execute bit and a directory both give EACCES.
    // With no launcher, a failed exec is reported under the tool's own path.
    const struct {
        std::filesystem::path program;
        std::string message;
    } cases[] = {
        {dir.path() / "missing",
         "spawn terrakiln: " + (dir.path() / "missing").native() + ": No such file or directory"},
        {not_executable, "spawn terrakiln: " + not_executable.native() + ": Permission denied"},
        {dir.path(), "spawn terrakiln: " + dir.path().native() + ": Permission denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        try {
            run_tool(c.program, {});
            ADD_FAILURE() << "run_tool returned";
        } catch (const testrun::TestFailure& failure) {
            EXPECT_EQ(failure.message(), c.message);
        }
    }
}

TEST_F(Launch, ALauncherIsGivenTheToolsPathAndExactlyItsArguments) {
    // The launcher checks its own words, then starts what follows them, as valgrind would.
    const std::filesystem::path launcher =
        script(R"(test "$1" = --launcher-word && test "$2" = "two words" || exit 90
shift 2; exec "$@")");
    const std::filesystem::path program = dir.path() / "spy\xff-tool";
    std::filesystem::create_symlink(SPY_TOOL_PATH, program);
    const std::vector<std::string> args{"--dat-dir", "d\xc0\xaf", "", "two words", "*", "\n"};
    // The launcher's own words come first, then run_tool adds the program and its arguments. After
    // the script's shift 2, "$@" is therefore exactly the program and `args`.
    const std::vector<std::string> words{launcher.native(), "--launcher-word", "two words"};
    const CapturedRun run = run_tool(program, args, {}, words);
    // A status of 90 * 256 would mean that the launcher did not get its own two words intact.
    ASSERT_EQ(run.status, 0) << run.stderr;
    std::vector<std::string> argv{program.native()};
    argv.insert(argv.end(), args.begin(), args.end());
    EXPECT_EQ(run.stdout, expected_spy_args(argv));
    EXPECT_EQ(report_line(run.stderr, "stdin "), "stdin dev-null eof\n");
    EXPECT_EQ(report_line(run.stderr, "sigpipe "), "sigpipe default\n");

    // Messages name the tool, not the launcher (which here never starts it).
    const std::filesystem::path hanging = script("exec sleep 60");
    // Nothing is ever created at this path. It does no harm, as only the launcher is executed; a
    // run_tool that started the tool itself would fail with a spawn error instead of reaching the
    // limit.
    const std::filesystem::path tool = dir.path() / "tool-under-launcher";
    try {
        run_tool(tool, {}, RunBounds{.limit = std::chrono::seconds(1)},
                 std::vector<std::string>{hanging.native()});
        ADD_FAILURE() << "run_tool returned";
    } catch (const testrun::TestFailure& failure) {
        EXPECT_EQ(failure.message(),
                  "terrakiln (" + tool.native() +
                      ") did not finish within the run limit of 1 seconds and was killed; "
                      "stdout= stderr=");
    }
}

// Whether `pid` is a live process: present in /proc and neither a zombie nor dead.
bool running(pid_t pid) {
    // The line reads like "1234 (sleep) S 1 ...", with the state letter two characters past the
    // closing parenthesis. The name may itself contain ") ", hence the search from the end. A
    // process that is gone has no such file, which leaves the text empty and gives false.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t after_name = text.rfind(") ");
    if (after_name == std::string::npos || after_name + 2 >= text.size()) {
        return false;
    }
    const char state = text[after_name + 2];
    // Unlike exists(), a zombie counts as ended here: run_tool reaps only its direct child, so a
    // killed descendant may still await reaping by whoever adopted it.
    return state != 'Z' && state != 'X';
}

std::vector<pid_t> pids_in(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::vector<pid_t> pids;
    // Stops at the end of the file or at the first text that is not a number; a missing file gives
    // an empty list.
    for (pid_t pid = -1; in >> pid;) {
        pids.push_back(pid);
    }
    return pids;
}

// The launcher has a command left after the tool, so its shell stays on as the tool's parent, and
// the tool in turn is the parent of the helper. Killing just the child that run_tool started would
// leave those two running; both write their ids to the file before the tool hangs or floods.
TEST_F(Launch, ARunCutShortEndsTheToolAndEverythingItsLauncherStarted) {
    const std::string pid_file = (dir.path() / "pids").native();
    // Runs the tool as its own child and waits, as a wrapper script, strace -f or time do.
    const std::filesystem::path launcher = script(R"("$@"; exit $?)");
    // The tool starts a helper of its own too, which shares nothing with the pipes.
    const std::string record = "sleep 60 </dev/null >/dev/null 2>&1 & echo $! >> " + pid_file +
                               "; echo $$ >> " + pid_file + "; ";
    const struct {
        std::string_view name;
        std::string body;
        RunBounds bounds;
        std::string message;  // after "terrakiln (<program>) "
    } cases[] = {
        {"hangs", record + "printf partial; exec sleep 60",
         RunBounds{.limit = std::chrono::seconds(1)},
         "did not finish within the run limit of 1 seconds and was killed; stdout=partial "
         "stderr="},
        {"floods", record + R"(exec tr '\0' o </dev/zero)", RunBounds{.output_limit = 200000},
         "wrote more than the output limit of 200000 bytes to stdout and was killed; stdout="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path program = script(c.body);
        try {
            run_tool(program, {}, c.bounds, std::vector<std::string>{launcher.native()});
            ADD_FAILURE() << "run_tool returned";
        } catch (const testrun::TestFailure& failure) {
            // Only the start is compared, since the flood's message goes on with quoted output.
            const std::string head = "terrakiln (" + program.native() + ") " + c.message;
            EXPECT_EQ(failure.message().substr(0, head.size()), head);
        }
        const std::vector<pid_t> pids = pids_in(pid_file);
        ASSERT_EQ(pids.size(), 2U);
        for (const pid_t pid : pids) {
            EXPECT_FALSE(running(pid)) << "process " << pid << " of the run was left running";
            // Ends a survivor so that a failing test does not leave it sleeping for up to a
            // minute.
            if (running(pid)) {
                ::kill(pid, SIGKILL);
            }
        }
        // The scripts append to this file, so ids left from one case would make the next one count
        // four instead of two.
        std::filesystem::remove(pid_file);
    }
}

TEST_F(Launch, ALauncherFoundOnPathIsGivenTheToolsExactArgumentVector) {
    // env, named without a slash, runs what follows it unchanged.
    const std::filesystem::path program = dir.path() / "spy\xff-tool";
    std::filesystem::create_symlink(SPY_TOOL_PATH, program);
    // Before the program, env would take -i as an option and A=b as a variable to set. Here they
    // follow it, and must reach the tool as ordinary arguments.
    const std::vector<std::string> args{"--dat-dir", "d\xc0\xaf", "", "two words", "-i", "A=b"};
    const CapturedRun run = run_tool(program, args, {}, std::vector<std::string>{"env"});
    ASSERT_EQ(run.status, 0) << run.stderr;
    std::vector<std::string> argv{program.native()};
    argv.insert(argv.end(), args.begin(), args.end());
    EXPECT_EQ(run.stdout, expected_spy_args(argv));
}

TEST_F(Launch, ALauncherThatCannotBeStartedIsNamedAsTheLauncher) {
    const std::string missing = (dir.path() / "no-such-launcher").native();
    // The first name has no slash and is searched for on PATH, the second is used as a path; both
    // end in ENOENT. The tool itself does exist, so the error can only concern the launcher.
    const struct {
        std::string launcher;
        std::string message;
    } cases[] = {
        {"terrakiln-no-such-launcher",
         "spawn launcher terrakiln-no-such-launcher: No such file or directory"},
        {missing, "spawn launcher " + missing + ": No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.launcher);
        try {
            run_tool(SPY_TOOL_PATH, {}, {}, std::vector<std::string>{c.launcher, "--quiet"});
            ADD_FAILURE() << "run_tool returned";
        } catch (const testrun::TestFailure& failure) {
            EXPECT_EQ(failure.message(), c.message);
        }
    }
}

// The output limit is a bound on each stream: a stream of exactly the limit passes whole, also
// when the other carries as much, and one byte more on either ends the run.
TEST_F(Launch, TheOutputLimitBoundsEachStreamOnItsOwnAndAllowsExactlyTheLimit) {
    constexpr std::size_t limit = 200000;
    // Builds one line of the script. With 0 bytes head writes nothing and the stream stays empty.
    // The lines run one after the other, so in the last case stdout has carried its full 200000
    // bytes before stderr starts on its 200001.
    const auto flood = [](std::size_t bytes, char byte, bool to_stderr) {
        return "head -c " + std::to_string(bytes) + " /dev/zero | tr '\\0' " + byte +
               (to_stderr ? " >&2" : "") + "\n";
    };
    const struct {
        std::string_view name;
        std::size_t out;
        std::size_t err;
        std::string_view overflowed;  // empty: the run passes
    } cases[] = {
        {"both streams at the limit", limit, limit, ""},
        {"stdout a byte past it", limit + 1, 0, "stdout"},
        {"stderr a byte past it, stdout at it", limit, limit + 1, "stderr"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path program =
            script(flood(c.out, 'o', false) + flood(c.err, 'e', true));
        try {
            const CapturedRun run = run_tool(program, {}, RunBounds{.output_limit = limit});
            // Reached only when run_tool returned, so a case that names a stream fails here; the
            // matching check in the handler catches a case that should have passed but threw.
            EXPECT_EQ(c.overflowed, "") << "the run passed";
            EXPECT_EQ(run.status, 0);
            EXPECT_TRUE(run.stdout == std::string(c.out, 'o')) << run.stdout.size();
            EXPECT_TRUE(run.stderr == std::string(c.err, 'e')) << run.stderr.size();
        } catch (const testrun::TestFailure& failure) {
            const std::string head = "terrakiln (" + program.native() +
                                     ") wrote more than the output limit of 200000 bytes to " +
                                     std::string(c.overflowed) + " and was killed; ";
            EXPECT_NE(c.overflowed, "") << failure.message().substr(0, 300);
            EXPECT_EQ(failure.message().substr(0, head.size()), head);
        }
    }
}

}  // namespace
}  // namespace terrakiln_preflight
