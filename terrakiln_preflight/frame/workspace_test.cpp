/*
 * Exercises workspace creation and release against real directories inside a sandbox that is
 * deleted after each test. The fixture passes its own base, area and temporary parent to
 * scratch_root_at, so a test picks the scratch or the fallback branch by what it creates first.
 * Workspaces usually live in an inner block, and the checks after it see what their destructors
 * left on disk. The last issued clock reading is shared by the whole process and only rises, so
 * tests that need exact readings start from a freshly issued one.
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
    // Creates the temporary parent but not the base: a test that wants the scratch branch has to
    // create the base itself.
    void SetUp() override {
        auto created = TempDir::create_in(TempDir::system_temp_directory());
        ASSERT_TRUE(std::holds_alternative<TempDir>(created));
        // TempDir has no default constructor, so the optional holds its place until creation has
        // succeeded.
        sandbox_.emplace(std::move(std::get<TempDir>(created)));
        fs::create_directory(temp_parent());
    }

    fs::path root() const { return sandbox_->path(); }
    fs::path base() const { return root() / "base"; }
    fs::path area() const { return base() / "tarnwick-scratch" / "terrakiln-test"; }
    fs::path temp_parent() const { return root() / "tmp"; }
    ScratchPlace place() const { return ScratchPlace{base(), area(), temp_parent()}; }

    // Static, so that it converts to the plain function pointer scratch_root_at takes.
    static Nanos clock_now() { return read_wall_clock(); }

    std::optional<TempDir> sandbox_;
};

void touch(const fs::path& path) {
    std::ofstream(path) << "x";
}

// Counts direct entries only. The iterator throws when the directory is missing, so a count of 0
// also shows that the directory itself is still there.
std::size_t entries_in(const fs::path& dir) {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST_F(WorkspaceTest, FallsBackToATemporaryDirectoryWhenTheBaseIsMissingOrNotADirectory) {
    // The missing case has to come first, because the file planted for the second case stays in
    // the sandbox.
    for (const bool base_is_file : {false, true}) {
        SCOPED_TRACE(base_is_file ? "base is a regular file" : "base missing");
        if (base_is_file) {
            touch(base());
        }
        // Declared outside the block so the path can still be checked once the workspace is
        // destroyed.
        fs::path workspace_path;
        {
            const TempDirOrPath workspace = scratch_root_at(place(), clock_now);
            EXPECT_FALSE(workspace.is_scratch());
            workspace_path = workspace.path();
            EXPECT_EQ(workspace_path.parent_path(), temp_parent());
            EXPECT_TRUE(fs::is_directory(workspace_path));
            EXPECT_EQ(entries_in(workspace_path), 0U);
        }
        EXPECT_FALSE(fs::exists(workspace_path));
        // The fallback must leave the base as it was: still missing, or still a regular file.
        EXPECT_EQ(fs::is_regular_file(base()), base_is_file);
        EXPECT_FALSE(fs::exists(area()));
    }
}

TEST_F(WorkspaceTest, CreatesTheScratchAreaAndARunDirNamedAfterPidAndClock) {
    fs::create_directory(base());
    fs::path workspace_path;
    {
        const TempDirOrPath workspace = scratch_root_at(place(), clock_now);
        EXPECT_TRUE(workspace.is_scratch());
        workspace_path = workspace.path();
        EXPECT_EQ(workspace_path.parent_path(), area());
        const std::string prefix = "run-" + std::to_string(::getpid()) + "-";
        const std::string name = workspace_path.filename().native();
        ASSERT_EQ(name.rfind(prefix, 0), 0U) << name;
        const std::string digits = name.substr(prefix.size());
        EXPECT_FALSE(digits.empty());
        EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << name;
        // Decimal digits are written without padding, so a leading zero could only come from a
        // reading of 0.
        EXPECT_NE(digits.front(), '0') << name;
        EXPECT_TRUE(fs::is_directory(workspace_path));
    }
    EXPECT_FALSE(fs::exists(workspace_path));
    EXPECT_TRUE(fs::is_directory(area())) << "the scratch area stays behind";
}

// The base is usable here but the area is not: the error from create_directories is ignored, and
// the directory check that follows selects the temporary directory.
TEST_F(WorkspaceTest, AnAreaThatIsARegularFileFallsBackSilently) {
    fs::create_directories(area().parent_path());
    touch(area());
    const TempDirOrPath workspace = scratch_root_at(place(), clock_now);
    EXPECT_FALSE(workspace.is_scratch());
    EXPECT_EQ(workspace.path().parent_path(), temp_parent());
}

// The clock parameter is a plain function pointer and cannot carry captured state, so the chosen
// reading is passed through this variable.
Nanos next_free_reading = 0;
Nanos read_next_free() {
    return next_free_reading;
}

TEST_F(WorkspaceTest, ARunDirThatCannotBeCreatedStopsTheTestWithoutFallback) {
    fs::create_directories(area());
    // A reading just above the last one issued is issued unchanged, so a regular file planted
    // at the run dir's name makes its creation fail.
    next_free_reading = issue_unique_reading(Nanos{1} << 120U) + 1;
    touch(area() / run_dir_name(static_cast<std::uint32_t>(::getpid()), next_free_reading));
    try {
        const TempDirOrPath workspace = scratch_root_at(place(), read_next_free);
        FAIL() << "expected a stop, got " << workspace.path();
    } catch (const testrun::TestFailure& failure) {
        // Only the prefix is compared, since the rest is the system's error text.
        EXPECT_EQ(failure.message().rfind("create scratch run dir: ", 0), 0U) << failure.message();
    }
    EXPECT_EQ(entries_in(temp_parent()), 0U) << "no fallback to a temporary directory";
}

TEST_F(WorkspaceTest, AMissingTemporaryParentStopsWithTheFallbackPhrase) {
    // With no base, the scratch branch is skipped and mkdtemp fails with ENOENT because its parent
    // is missing.
    const ScratchPlace nowhere{root() / "no-base", root() / "no-area", root() / "no-tmp"};
    try {
        const TempDirOrPath workspace = scratch_root_at(nowhere, clock_now);
        FAIL() << "expected a stop, got " << workspace.path();
    } catch (const testrun::TestFailure& failure) {
        EXPECT_EQ(failure.message(), "tempdir fallback: No such file or directory");
    }
}

TEST(WorkspaceNames, RunDirNameIsPidAndExactNanosInDecimal) {
    EXPECT_EQ(run_dir_name(4242, 0), "run-4242-0");
    // The pid is the largest 32-bit value, which would come out negative if it were formatted as a
    // signed int.
    EXPECT_EQ(run_dir_name(4294967295U, nanos_since_epoch(1'700'000'000, 123'456'789)),
              "run-4294967295-1700000000123456789");
    // Past 2^64 nanoseconds the count is still exact.
    EXPECT_EQ(run_dir_name(1, nanos_since_epoch(20'000'000'000, 5)), "run-1-20000000000000000005");
    // Negative seconds give 0 whatever the nanosecond part is, so no negative value is converted
    // to the unsigned type.
    EXPECT_EQ(nanos_since_epoch(-1, 999'999'999), Nanos{0}) << "before the epoch reads as 0";
}

TEST(WorkspaceNames, IssuedReadingsStrictlyIncreaseEvenWhenTheClockRepeats) {
    // Starting 10 above a reading just issued keeps the test independent of earlier ones. If that
    // reading was L, base is L+10 and is issued unchanged; the repeat is raised to L+11, and base
    // - 5, which is L+5, is raised to L+12.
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
        // The missing base forces the temporary directory branch, so both kinds of workspace go
        // through the same release check.
        auto temp =
            scratch_root_at(ScratchPlace{root() / "no-base", area(), temp_parent()}, clock_now);
        auto scratch = scratch_root_at(place(), clock_now);
        for (const TempDirOrPath* workspace : {&temp, &scratch}) {
            fs::create_directories(workspace->path() / "nested" / "deeper");
            fs::create_directory_symlink(outside, workspace->path() / "link");
            // One link sits at the top and one two levels down, so the recursive part of the
            // removal meets a link as well.
            fs::create_directory_symlink(outside, workspace->path() / "nested" / "deeper" / "l");
        }
    }
    EXPECT_TRUE(fs::exists(outside / "keep.txt"));
    // The links themselves must be gone too: a leftover one would keep its workspace, and so an
    // entry, in place.
    EXPECT_EQ(entries_in(temp_parent()), 0U);
    EXPECT_EQ(entries_in(area()), 0U);
}

TEST_F(WorkspaceTest, AWorkspaceRemovedByItsTestIsReleasedQuietlyAndMovesTransferOwnership) {
    fs::create_directory(base());
    TempDirOrPath first = scratch_root_at(place(), clock_now);
    // The handle still holds the path, so its destructor at the end of the test runs the removal
    // on a directory that no longer exists and must not fail.
    fs::remove_all(first.path());
    TempDirOrPath second = scratch_root_at(place(), clock_now);
    const fs::path kept = second.path();
    {
        TempDirOrPath moved = std::move(second);
        EXPECT_EQ(moved.path(), kept);
        // NOLINTNEXTLINE(bugprone-use-after-move,clang-analyzer-cplusplus.Move): the point
        EXPECT_TRUE(second.path().empty());
    }
    // The directory goes when the new owner leaves the block; the emptied handle has nothing left
    // to remove.
    EXPECT_FALSE(fs::exists(kept));
}

TEST_F(WorkspaceTest, ConcurrentWorkspacesAreDistinctAndAllGoneAfterRelease) {
    fs::create_directory(base());
    constexpr int threads = 8;
    constexpr int per_thread = 125;
    std::mutex mutex;
    std::set<fs::path> seen;
    {
        // Each worker appends only to its own vector, and the array never reallocates, so the
        // vectors need no lock. Holding all the handles keeps the 8 * 125 = 1000 directories alive
        // together until they are counted.
        std::array<std::vector<TempDirOrPath>, threads> held;
        std::vector<std::thread> workers;
        workers.reserve(threads);
        for (auto& mine : held) {
            workers.emplace_back([&] {
                for (int i = 0; i < per_thread; ++i) {
                    mine.push_back(scratch_root_at(place(), clock_now));
                    // Taken after the workspace is created, so creation really runs in parallel
                    // and only the shared set is serialised.
                    const std::lock_guard lock(mutex);
                    seen.insert(mine.back().path());
                }
            });
        }
        // Joining first makes it valid to read the set without the mutex, and ends all use of the
        // vectors before they are destroyed.
        for (auto& worker : workers) {
            worker.join();
        }
        // Two threads may read the same clock value; the set reaches 1000 only if each reading was
        // made unique before it became a name.
        EXPECT_EQ(seen.size(), static_cast<std::size_t>(threads * per_thread));
        EXPECT_EQ(entries_in(area()), static_cast<std::size_t>(threads * per_thread));
    }
    EXPECT_EQ(entries_in(area()), 0U);
}

}  // namespace
}  // namespace terrakiln_preflight
