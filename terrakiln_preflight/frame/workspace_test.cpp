/*
 * Checks how a workspace is chosen, named, owned and removed, against a private directory tree
 * instead of the machine's real paths. The fixture makes a sandbox and builds a ScratchPlace
 * inside it, and the tests pass that place and a clock function to scratch_root_at. Whether a test
 * creates the base first decides which kind of workspace it gets. Handles mostly live in inner
 * blocks, so that leaving the block triggers the removal and the disk can be inspected afterwards.
 * Issued clock readings are state shared by the whole process, so tests that predict names first
 * take a reading above all earlier ones.
 */
#include "terrakiln_preflight/frame/workspace.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "testrun/fail.hpp"

namespace terrakiln_preflight {
namespace {

namespace fs = std::filesystem;

// A private sandbox standing in for the machine's scratch base and temporary directory.
class WorkspaceTest : public ::testing::Test {
  protected:
    // A fatal failure here makes GoogleTest skip the test body, so root() can dereference the
    // optional without checking it.
    void SetUp() override {
        auto created = foundation::TempDir::create_in(foundation::TempDir::system_temp_directory(),
                                                      "terrakiln_preflight");
        ASSERT_TRUE(std::holds_alternative<foundation::TempDir>(created));
        sandbox_.emplace(std::move(std::get<foundation::TempDir>(created)));
        // Only the temporary parent is made. The base is left missing, so a test that wants a
        // scratch run dir has to create it.
        fs::create_directory(temp_parent());
    }

    fs::path root() const { return sandbox_->path(); }
    fs::path base() const { return root() / "base"; }
    fs::path area() const { return base() / "tarnwick-scratch" / "terrakiln-test"; }
    fs::path temp_parent() const { return root() / "tmp"; }
    ScratchPlace place() const { return ScratchPlace{base(), area(), temp_parent()}; }

    static Nanos clock_now() { return read_wall_clock(); }

    std::optional<foundation::TempDir> sandbox_;
};

// The unnamed stream is destroyed at the end of the statement, so the one-byte file is written and
// closed before the function returns.
void touch(const fs::path& path) {
    std::ofstream(path) << "x";
}

// Counts direct entries only, without descending, and throws if the directory cannot be opened.
std::size_t entries_in(const fs::path& dir) {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST_F(WorkspaceTest, FallsBackToATemporaryDirectoryWhenTheBaseIsMissingOrNotADirectory) {
    // The order matters: the file made in the second pass would still be there for a missing-base
    // pass run after it.
    for (const bool base_is_file : {false, true}) {
        SCOPED_TRACE(base_is_file ? "base is a regular file" : "base missing");
        if (base_is_file) {
            touch(base());
        }
        // Copied out of the handle, because the path is needed after the handle is gone.
        fs::path workspace_path;
        {
            const Workspace workspace = scratch_root_at(place(), clock_now);
            EXPECT_FALSE(workspace.is_scratch());
            workspace_path = workspace.path();
            EXPECT_EQ(workspace_path.parent_path(), temp_parent());
            EXPECT_TRUE(fs::is_directory(workspace_path));
            EXPECT_EQ(entries_in(workspace_path), 0U);
        }
        EXPECT_FALSE(fs::exists(workspace_path));
        // A missing base must still be missing and a file must still be a file, so the fallback
        // neither creates nor replaces it.
        EXPECT_EQ(fs::is_regular_file(base()), base_is_file);
        EXPECT_FALSE(fs::exists(area()));
    }
}

TEST_F(WorkspaceTest, CreatesTheScratchAreaAndARunDirNamedAfterPidAndClock) {
    fs::create_directory(base());
    fs::path workspace_path;
    {
        const Workspace workspace = scratch_root_at(place(), clock_now);
        EXPECT_TRUE(workspace.is_scratch());
        workspace_path = workspace.path();
        EXPECT_EQ(workspace_path.parent_path(), area());
        const std::string prefix = "run-" + std::to_string(::getpid()) + "-";
        const std::string name = workspace_path.filename().native();
        // Searching backwards from position 0 can match only at the start. The assertion is fatal
        // because substr below relies on the prefix being there.
        ASSERT_EQ(name.rfind(prefix, 0), 0U) << name;
        const std::string digits = name.substr(prefix.size());
        EXPECT_FALSE(digits.empty());
        EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << name;
        EXPECT_NE(digits.front(), '0') << name;
        EXPECT_TRUE(fs::is_directory(workspace_path));
    }
    EXPECT_FALSE(fs::exists(workspace_path));
    EXPECT_TRUE(fs::is_directory(area())) << "the scratch area stays behind";
}

TEST_F(WorkspaceTest, AnAreaThatIsARegularFileFallsBackSilently) {
    // Creates the base as well, so the occupied area is the only reason left for falling back.
    fs::create_directories(area().parent_path());
    touch(area());
    const Workspace workspace = scratch_root_at(place(), clock_now);
    EXPECT_FALSE(workspace.is_scratch());
    EXPECT_EQ(workspace.path().parent_path(), temp_parent());
}

// Global because scratch_root_at takes a plain function pointer, which cannot carry captured
// state.
Nanos next_free_reading = 0;
Nanos read_next_free() {
    return next_free_reading;
}

// The run dir name the workspace tries `attempt` names after `first`, whose clock reads `first`
// every time.
fs::path name_tried(const fs::path& area, Nanos first, int attempt) {
    // A repeated reading is issued as the last one plus one. With pid 42 and first 1000, attempts
    // 0, 1 and 2 give run-42-1000, run-42-1001 and run-42-1002.
    return area / run_dir_name(static_cast<std::uint32_t>(::getpid()),
                               first + static_cast<Nanos>(attempt));
}

// A reading above every one issued before in this process: issued unchanged, then followed by
// its successors while the clock keeps returning it.
Nanos fresh_reading() {
    // 2^120 is far above any real clock reading. The first call issues 2^120 and returns 2^120 +
    // 1; if a workspace then uses readings up to 2^120 + 4, the next call issues 2^120 + 5 and
    // returns 2^120 + 6.
    return issue_unique_reading(Nanos{1} << 120U) + 1;
}

TEST_F(WorkspaceTest, TakenNamesAreLeftUntouchedAndTheNextFreeOneIsMadeNew) {
    fs::create_directories(area());
    next_free_reading = fresh_reading();
    // Another run's workspace, a file and a dangling symlink hold the first three names.
    const fs::path theirs = name_tried(area(), next_free_reading, 0);
    fs::create_directory(theirs);
    touch(theirs / "theirs.txt");
    touch(name_tried(area(), next_free_reading, 1));
    // A check that follows links would report this name as free, although a directory cannot be
    // created there.
    fs::create_symlink(root() / "nowhere", name_tried(area(), next_free_reading, 2));
    {
        const Workspace workspace = scratch_root_at(place(), read_next_free);
        EXPECT_TRUE(workspace.is_scratch());
        EXPECT_EQ(workspace.path(), name_tried(area(), next_free_reading, 3));
        EXPECT_TRUE(fs::is_directory(workspace.path()));
        EXPECT_EQ(entries_in(workspace.path()), 0U);
    }
    EXPECT_FALSE(fs::exists(name_tried(area(), next_free_reading, 3)));
    EXPECT_TRUE(fs::is_regular_file(theirs / "theirs.txt")) << "another run's workspace is kept";
    EXPECT_EQ(entries_in(theirs), 1U);
    EXPECT_TRUE(fs::is_regular_file(name_tried(area(), next_free_reading, 1)));
    EXPECT_TRUE(fs::is_symlink(name_tried(area(), next_free_reading, 2)));
}

TEST_F(WorkspaceTest, RunDirNamesAreTriedABoundedNumberOfTimesThenTheTestStops) {
    fs::create_directories(area());
    // Both sides of the limit: with 99 names taken, attempts 0 to 98 fail and attempt 99, the
    // hundredth, succeeds; with 100 taken, none is left.
    for (const int taken : {run_dir_attempts - 1, run_dir_attempts}) {
        SCOPED_TRACE(std::to_string(taken) + " names taken");
        // Taken anew in each pass, since the previous pass has already used up the readings from
        // its own start.
        next_free_reading = fresh_reading();
        for (int attempt = 0; attempt < taken; ++attempt) {
            fs::create_directory(name_tried(area(), next_free_reading, attempt));
        }
        try {
            const Workspace workspace = scratch_root_at(place(), read_next_free);
            // Reached only when a workspace was made, so it fails exactly in the pass where all
            // the names are taken.
            EXPECT_LT(taken, run_dir_attempts) << "expected a stop, got " << workspace.path();
            EXPECT_EQ(workspace.path(), name_tried(area(), next_free_reading, taken));
        } catch (const testrun::TestFailure& failure) {
            EXPECT_EQ(taken, run_dir_attempts) << failure.message();
            EXPECT_EQ(failure.message(),
                      "create scratch run dir: 100 names in a row already "
                      "exist in " +
                          area().native());
        }
        EXPECT_EQ(entries_in(temp_parent()), 0U) << "no fallback to a temporary directory";
        // The workspace itself went at the end of the try block, so only the names placed by the
        // test remain. Clearing them gives the next pass an empty area.
        for (int attempt = 0; attempt < taken; ++attempt) {
            fs::remove(name_tried(area(), next_free_reading, attempt));
        }
        EXPECT_EQ(entries_in(area()), 0U);
    }
}

TEST_F(WorkspaceTest, AMissingTemporaryParentStopsWithTheFallbackPhrase) {
    const ScratchPlace nowhere{root() / "no-base", root() / "no-area", root() / "no-tmp"};
    try {
        const Workspace workspace = scratch_root_at(nowhere, clock_now);
        FAIL() << "expected a stop, got " << workspace.path();
    } catch (const testrun::TestFailure& failure) {
        EXPECT_EQ(
            failure.message(),
            "tempdir fallback: " + (root() / "no-tmp" / "terrakiln_preflight-XXXXXX").native() +
                ": No such file or directory");
    }
}

TEST(WorkspaceNames, RunDirNameIsPidAndExactNanosInDecimal) {
    EXPECT_EQ(run_dir_name(4242, 0), "run-4242-0");
    // The largest 32-bit pid would print as -1 if it were treated as signed.
    EXPECT_EQ(run_dir_name(4294967295U, nanos_since_epoch(1'700'000'000, 123'456'789)),
              "run-4294967295-1700000000123456789");
    // Past 2^64 nanoseconds the count is still exact.
    EXPECT_EQ(run_dir_name(1, nanos_since_epoch(20'000'000'000, 5)), "run-1-20000000000000000005");
    // This is one nanosecond before the epoch. In an unsigned type it would otherwise wrap to a
    // huge value.
    EXPECT_EQ(nanos_since_epoch(-1, 999'999'999), Nanos{0}) << "before the epoch reads as 0";
}

TEST(WorkspaceNames, IssuedReadingsStrictlyIncreaseEvenWhenTheClockRepeats) {
    // The gap of 10 leaves room for a reading that is lower yet never issued. If the call returns
    // 100, base is 110; asking for 110, 110 and 105 gives 110, 111 and 112.
    const Nanos base = issue_unique_reading(Nanos{1} << 110U) + 10;
    const Nanos first = issue_unique_reading(base);
    const Nanos second = issue_unique_reading(base);
    const Nanos third = issue_unique_reading(base - 5);
    EXPECT_EQ(first, base);
    EXPECT_EQ(second, base + 1);
    EXPECT_EQ(third, base + 2);
}

TEST_F(WorkspaceTest, ReleaseNeverFollowsASymlinkOutOfTheWorkspace) {
    fs::create_directory(base());
    const fs::path outside = root() / "outside";
    fs::create_directory(outside);
    touch(outside / "keep.txt");
    fs::path workspace_path;
    {
        // A base that does not exist forces the temporary kind, so both kinds are tested side by
        // side.
        auto temp =
            scratch_root_at(ScratchPlace{root() / "no-base", area(), temp_parent()}, clock_now);
        auto scratch = scratch_root_at(place(), clock_now);
        // Pointers, because an initializer list would have to copy the move-only handles.
        for (const Workspace* workspace : {&temp, &scratch}) {
            fs::create_directories(workspace->path() / "nested" / "deeper");
            fs::create_directory_symlink(outside, workspace->path() / "link");
            fs::create_directory_symlink(outside, workspace->path() / "nested" / "deeper" / "l");
        }
    }
    EXPECT_TRUE(fs::exists(outside / "keep.txt"));
    EXPECT_EQ(entries_in(temp_parent()), 0U);
    EXPECT_EQ(entries_in(area()), 0U);
}

TEST_F(WorkspaceTest, AWorkspaceRemovedByItsTestIsReleasedQuietlyAndMovesTransferOwnership) {
    fs::create_directory(base());
    Workspace first = scratch_root_at(place(), clock_now);
    // The handle stays alive until the test ends, so its own removal then meets a directory that
    // is already gone.
    fs::remove_all(first.path());
    Workspace second = scratch_root_at(place(), clock_now);
    const fs::path kept = second.path();
    {
        Workspace moved = std::move(second);
        EXPECT_EQ(moved.path(), kept);
        // NOLINTNEXTLINE(bugprone-use-after-move,clang-analyzer-cplusplus.Move): the point
        EXPECT_TRUE(second.path().empty());
    }
    EXPECT_FALSE(fs::exists(kept));
}

TEST_F(WorkspaceTest, WorkspacesWrittenIntoAfterTheirReleaseGoWhenRemovedAgain) {
    fs::create_directory(base());
    std::vector<fs::path> paths;
    {
        const Workspace temp =
            scratch_root_at(ScratchPlace{root() / "no-base", area(), temp_parent()}, clock_now);
        const Workspace scratch = scratch_root_at(place(), clock_now);
        paths = {temp.path(), scratch.path()};
    }
    // A leftover process of the tool writes on, making the output directory anew.
    for (const fs::path& path : paths) {
        // Confirms that the ordinary release worked, so whatever is removed later can only be what
        // is written next.
        ASSERT_FALSE(fs::exists(path));
        fs::create_directories(path / "out" / "late");
        touch(path / "out" / "late" / "file");
    }
    // Acts on every workspace of the process, including those of earlier tests, so both handles
    // here must be released first.
    const std::vector<foundation::RemovalFailure> stayed = remove_workspaces_again();
    for (const foundation::RemovalFailure& failure : stayed) {
        ADD_FAILURE() << failure.path << " stayed: " << failure.error;
    }
    for (const fs::path& path : paths) {
        EXPECT_FALSE(fs::exists(path)) << path;
    }
    EXPECT_TRUE(fs::is_directory(area())) << "the scratch area stays";
}

TEST_F(WorkspaceTest, ConcurrentWorkspacesAreDistinctAndAllGoneAfterRelease) {
    fs::create_directory(base());
    constexpr int threads = 8;
    constexpr int per_thread = 125;
    std::mutex mutex;
    std::set<fs::path> seen;
    {
        // Outlives the threads, so all 1000 workspaces (8 times 125) exist at once when they are
        // counted. Each thread appends only to its own vector, which therefore needs no lock.
        std::array<std::vector<Workspace>, threads> held;
        std::vector<std::thread> workers;
        workers.reserve(threads);
        for (auto& mine : held) {
            workers.emplace_back([&] {
                for (int i = 0; i < per_thread; ++i) {
                    mine.push_back(scratch_root_at(place(), clock_now));
                    // Guards only the shared set. Creation stays outside the lock, so that the
                    // threads really compete for names.
                    const std::lock_guard lock(mutex);
                    seen.insert(mine.back().path());
                }
            });
        }
        for (auto& worker : workers) {
            worker.join();
        }
        // Two workspaces sharing a path would collapse into one set element and make the count
        // fall short.
        EXPECT_EQ(seen.size(), static_cast<std::size_t>(threads * per_thread));
        EXPECT_EQ(entries_in(area()), static_cast<std::size_t>(threads * per_thread));
    }
    EXPECT_EQ(entries_in(area()), 0U);
}

}  // namespace
}  // namespace terrakiln_preflight
