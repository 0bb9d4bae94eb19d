// Messages a user acts on at once: the path as given and the fault, arguments quoted so nothing
// typed reaches the terminal raw, output that did not arrive reported, `--` ending the options,
// and a working directory deeper than PATH_MAX of no concern.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <variant>
#include <vector>

#include "foundation/unique_fd.hpp"
#include "terrakiln/tests/tool_fixture.hpp"

namespace terrakiln::testing {
namespace {

struct MessageCase {
    const char* name;
    std::vector<std::string> args;  // "DATS", "OUT" and "SCRATCH" stand for the workspace's paths
    int exit_code;
    std::vector<std::string> err_lines;  // standard error, whole, with the same stand-ins
};

// Second line of the cases that exit 2, where the command line itself is at fault; the two that
// exit 3 print the fault alone.
const std::string kTryHelp = "Try 'terrakiln --help' for the command line.";

TEST(MessageTool, EachFaultIsOneLineNamingWhatWasGivenAndWhatIsWrong) {
    // Quoting goes byte by byte: a control byte becomes \x and two hex digits, a quote or
    // backslash gains a backslash, and sound UTF-8 such as \xc3\xa9 passes as it is. \xc2\x9b is
    // sound UTF-8 too, but encodes the control U+009B, so both its bytes are escaped.
    const std::vector<MessageCase> cases = {
        {"missing DAT directory",
         {"--dat-dir", "SCRATCH/none", "--landblocks", "0xA9B4", "--out", "OUT"},
         3,
         {"error: cannot read the DAT directory 'SCRATCH/none': No such file or directory"}},
        {"DAT directory that is a file",
         {"--dat-dir", "DATS/client_portal.dat", "--landblocks", "0xA9B4", "--out", "OUT"},
         3,
         {"error: cannot read the DAT directory 'DATS/client_portal.dat': Not a directory"}},
        {"control bytes in a landblock",
         {"--dat-dir", "DATS", "--landblocks", "0x\x1b[31mRED", "--out", "OUT"},
         2,
         {"terrakiln: landblock '0x\\x1b[31mRED' is not written 0xXXYY (0x and four hexadecimal "
          "digits)",
          kTryHelp}},
        {"control bytes, a C1 control and broken UTF-8 in an option",
         {"--f\a\xc2\x9b\xff\xc3\xa9'\\"},
         2,
         {"terrakiln: unknown option '--f\\x07\\xc2\\x9b\\xff\xc3\xa9\\'\\\\'", kTryHelp}},
        {"a line feed in an argument",
         {"--dat-dir", "DATS", "--landblocks", "0xA9B4", "--out", "OUT", "x\ny"},
         2,
         {"terrakiln: unexpected argument 'x\\x0ay'", kTryHelp}},
        {"control bytes in a mode",
         {"--dat-dir", "DATS", "--landblocks", "0xA9B4", "--out", "OUT", "--mode", "\x1b]0;t\a"},
         2,
         {"terrakiln: unknown mode '\\x1b]0;t\\x07' (the only mode is ace-compat)", kTryHelp}},
        {"an option after --",
         {"--dat-dir", "DATS", "--landblocks", "0xA9B4", "--", "--out", "OUT"},
         2,
         {"terrakiln: unexpected argument '--out'", kTryHelp}},
        {"--help after --",
         {"--dat-dir", "DATS", "--landblocks", "0xA9B4", "--out", "OUT", "--", "--help"},
         2,
         {"terrakiln: unexpected argument '--help'", kTryHelp}},
    };
    for (const MessageCase& c : cases) {
        SCOPED_TRACE(c.name);
        // One workspace a case, so that an output directory left by one case cannot fail the check
        // of the next.
        const Workspace ws(clean_set());
        std::vector<std::string> args;
        for (const std::string& arg : c.args) {
            args.push_back(ws.filled(arg));
        }
        std::vector<std::string> expected;
        for (const std::string& line : c.err_lines) {
            expected.push_back(ws.filled(line));
        }
        const ToolRun run = run_tool(args);
        EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
        EXPECT_EQ(lines_of(run.err), expected);
        EXPECT_EQ(run.err.find('\x1b'), std::string::npos) << "a raw escape reached the terminal";
        EXPECT_EQ(run.out, "");
        // A refused run must not even have created the output directory.
        EXPECT_FALSE(std::filesystem::exists(ws.out));
    }
}

TEST(MessageTool, DoubleDashEndsTheOptions) {
    const Workspace ws(clean_set());
    std::vector<std::string> args = ws.bake_args();
    // Nothing follows the `--` here: the options before it must still count and the bake go ahead.
    args.emplace_back("--");
    const ToolRun run = run_tool(args);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(std::filesystem::exists(ws.out / "bake-source.sha256"));
}

TEST(MessageTool, OutputThatCannotBeWrittenIsAWriteErrorWithAFailingStatus) {
    // /dev/full opens like any file but fails each write with ENOSPC, which is where the message's
    // "No space left on device" comes from.
    const foundation::UniqueFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
    if (!full.valid()) {
        GTEST_SKIP() << "no /dev/full";
    }
    for (const char* request : {"--help", "--version"}) {
        const ToolRun run =
            run_tool({request}, RunLimits{.file_size = std::nullopt, .stdout_fd = full.get()});
        EXPECT_EQ(run.exit_code, 1) << request;
        EXPECT_EQ(run.err, "terrakiln: write error on standard output: No space left on device\n")
            << request;
    }
}

// A chain of directories from `top`, each name long, deeper in all than PATH_MAX; removed
// through descriptors, as no path reaches its bottom.
class DeepDirectory {
  public:
    // 45 levels of a 100-byte name and its slash make 4545 bytes, past Linux's PATH_MAX of 4096,
    // while each name stays under the 255 bytes a single one may have.
    static constexpr int kLevels = 45;
    inline static const std::string kName = std::string(100, 'd');

    explicit DeepDirectory(const std::filesystem::path& top) : top_(top) {
        std::filesystem::create_directory(top);
        foundation::UniqueFd at(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        for (int i = 0; i < kLevels; ++i) {
            // Made relative to the level above, so the kernel is handed one short name at a time
            // and never the whole path.
            if (::mkdirat(at.get(), kName.c_str(), 0700) != 0) {
                throw std::runtime_error("mkdirat failed");
            }
            at = foundation::UniqueFd(
                ::openat(at.get(), kName.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        }
        bottom_ = std::move(at);
    }
    DeepDirectory(const DeepDirectory&) = delete;
    DeepDirectory& operator=(const DeepDirectory&) = delete;
    // Starts again from the top, whose path is still short enough to open. Only what lies below is
    // removed; `top` itself stays, empty.
    ~DeepDirectory() { remove_below(::open(top_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); }

    // Lent, not given: the descriptor is good only while this object lives.
    int bottom() const { return bottom_.get(); }

  private:
    // Everything in directory `fd` (which it closes), depth first.
    static void remove_below(int fd) {
        const foundation::UniqueFd dir(fd);
        // The names are gathered before anything is removed, so the directory does not change
        // under its iterator.
        for (const std::string& name : entries(dir.get())) {
            struct stat info {};
            // Links are not followed: the test puts a link to the DAT directory at the bottom, and
            // following it would empty that directory instead of removing the link.
            if (::fstatat(dir.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISDIR(info.st_mode)) {
                // Emptied first, as AT_REMOVEDIR fails on a directory that still holds something.
                remove_below(::openat(dir.get(), name.c_str(),
                                      O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
                ::unlinkat(dir.get(), name.c_str(), AT_REMOVEDIR);
            } else {
                ::unlinkat(dir.get(), name.c_str(), 0);
            }
        }
    }
    static std::vector<std::string> entries(int fd) {
        std::vector<std::string> names;
        // directory_iterator takes only a path; this short one leads to the open directory however
        // deep it lies.
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        // With an error code, a directory that cannot be opened gives no names instead of
        // throwing, which matters under a destructor.
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(self, error)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    std::filesystem::path top_;
    foundation::UniqueFd bottom_;
};

// This process in directory `fd` for the guard's life: the children it starts meanwhile start
// there.
class WorkingDirectory {
  public:
    // The way back is kept as a descriptor, so returning does not depend on a path's length.
    explicit WorkingDirectory(int fd) : previous_(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (!previous_.valid() || ::fchdir(fd) != 0) {
            throw std::runtime_error("cannot change the working directory");
        }
    }
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;
    ~WorkingDirectory() { static_cast<void>(::fchdir(previous_.get())); }

  private:
    foundation::UniqueFd previous_;
};

TEST(MessageTool, AWorkingDirectoryDeeperThanPathMaxDoesNotMatter) {
    const Workspace ws(clean_set());
    // Declared after the workspace, so it is destroyed first, while the scratch directory is still
    // there.
    const DeepDirectory deep(ws.scratch.path() / "deep");
    ASSERT_EQ(::mkdirat(deep.bottom(), "existing", 0700), 0);
    ASSERT_EQ(::symlinkat(ws.dats.c_str(), deep.bottom(), "dat"), 0);
    // Two outputs the tool must create, one with its parent, then one that exists, and the same
    // one again, spelled differently and already holding a bake.
    for (const std::string out : {"o", "sub/o", "existing", "./existing/"}) {
        SCOPED_TRACE(out);
        ToolRun run;
        {
            const WorkingDirectory inside(deep.bottom());
            run = run_tool({"--dat-dir", "dat", "--landblocks", "0xA9B4", "--out", out});
        }
        EXPECT_EQ(run.exit_code, 0) << run.err;
        struct stat info {};
        EXPECT_EQ(::fstatat(deep.bottom(), (out + "/bake-source.sha256").c_str(), &info, 0), 0);
        EXPECT_EQ(::fstatat(deep.bottom(), (out + "/0xA9B4.scenery.jsonl").c_str(), &info, 0), 0);
    }

    // The output lock holds there too: a bake waits for one who holds it.
    const foundation::UniqueFd held(
        ::openat(deep.bottom(), "existing", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A flock belongs to the open file description, so the child's own opening of the directory
    // conflicts with this one.
    ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
    // The guard ends when the lambda returns; the child keeps the directory it was started in.
    auto started = [&] {
        const WorkingDirectory inside(deep.bottom());
        return testsupport::RunningChild::start(
            {.program = tool_binary(),
             .args = {"--dat-dir", "dat", "--landblocks", "0xA9B4", "--out", "existing"}});
    }();
    ASSERT_TRUE(std::holds_alternative<testsupport::RunningChild>(started));
    auto& waiting = std::get<testsupport::RunningChild>(started);
    // Awaited before the lock is released: released earlier, the child might never have to wait,
    // and the test would prove nothing.
    EXPECT_TRUE(waiting.wait_for_output("terrakiln: waiting for another bake into 'existing'",
                                        std::chrono::seconds(30)))
        << waiting.output();
    ASSERT_EQ(::flock(held.get(), LOCK_UN), 0);
    const testsupport::ChildOutcome outcome = waiting.finish(std::chrono::seconds(60));
    EXPECT_EQ(outcome.exit_code(), 0) << outcome.output;
}

}  // namespace
}  // namespace terrakiln::testing
