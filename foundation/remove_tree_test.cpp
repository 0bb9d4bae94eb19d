/*
 * Builds real directory trees in temporary directories, removes them with remove_tree, and checks
 * what is left both inside and beside the tree. Small helpers make the trees and turn the result
 * into text, so a failed comparison prints the entry that stayed and its error. Tests that must
 * change the tree at an exact moment pass a plain function and a pointer to their own state as the
 * probe; the removal calls it on its own thread just before it opens a directory below the root.
 * The check that depends on directory modes runs as an ordinary user, in a forked child when the
 * tests run as root, and reports back as text through a pipe.
 */
#include "foundation/remove_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/errno_text.hpp"
#include "foundation/unique_fd.hpp"
#include "testsupport/temp_dir.hpp"

namespace foundation {
namespace {

namespace fs = std::filesystem;

// The parent directory must exist already, since the stream creates only the file. An existing
// file is overwritten.
void write_file(const fs::path& path, const std::string& text = "x") {
    std::ofstream(path, std::ios::binary) << text;
}

// A canary directory outside the tree: two files and a subdirectory with one.
void fill_canary(const fs::path& canary) {
    fs::create_directories(canary / "inner");
    write_file(canary / "a", "keep");
    write_file(canary / "inner" / "b", "keep too");
}

// Gives one string for both outcomes, so that a single comparison with "removed" also shows the
// path and the errno text when it fails.
std::string describe(const std::optional<RemovalFailure>& failure) {
    if (!failure) {
        return "removed";
    }
    return failure->path.native() + ": " + errno_text(failure->error);
}

// A chain of `depth` directories named "d" below `root`, each holding a file, made through
// descriptors: its paths are far longer than PATH_MAX.
void make_chain(const fs::path& root, int depth) {
    // The function returns void because the ASSERT macros leave it with a plain return; that ends
    // only this function, not the test that called it.
    fs::create_directories(root);
    UniqueFd at(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(at.valid());
    // Each turn puts "d" and "f" into the current directory and then steps into "d", so the
    // innermost directory stays empty. At depth 3000 the "/d" parts alone take 6000 bytes, more
    // than the 4096 of PATH_MAX on Linux, which is why no step uses a full path.
    for (int level = 0; level < depth; ++level) {
        ASSERT_EQ(::mkdirat(at.get(), "d", 0755), 0) << errno_text(errno);
        const UniqueFd file(::openat(at.get(), "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        ASSERT_TRUE(file.valid());
        // The openat argument is evaluated before reset runs, so the directory above is still open
        // while "d" is looked up in it.
        at.reset(::openat(at.get(), "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(at.valid());
    }
}

// Counts this process's entries in /proc/self/fd. With 0, 1 and 2 open, opendir adds a fourth
// descriptor, the loop counts 4, and the result is 3.
int open_descriptors() {
    int count = 0;
    DIR* dir = ::opendir("/proc/self/fd");
    while (const dirent* entry = ::readdir(dir)) {
        count += entry->d_name[0] != '.' ? 1 : 0;
    }
    ::closedir(dir);
    return count - 1;  // the listing's own
}

// Keeps the highest descriptor count seen at the probe calls. At such a call the removal holds the
// root's parent and the current directory, the scan's listing being closed already, so the count
// is 2 above the starting one at any depth.
struct DescriptorPeak {
    int peak = 0;
    static void probe(const fs::path& /*directory*/, void* context) {
        auto* self = static_cast<DescriptorPeak*>(context);
        self->peak = std::max(self->peak, open_descriptors());
    }
};

TEST(RemoveTree, DeepChainGoesHoldingAFewDescriptorsWhateverItsDepth) {
    const TempDir dir = testsupport::make_temp_dir("remove-tree-test");
    const fs::path root = dir.path() / "deep";
    make_chain(root, 3000);
    // Taken after make_chain has closed its descriptors, so the final comparison shows a
    // descriptor left open by the removal. One held for each level would put the peak near 3000
    // above this.
    const int before = open_descriptors();
    DescriptorPeak peak;
    EXPECT_EQ(
        describe(remove_tree(root, {.before_descent = DescriptorPeak::probe, .context = &peak})),
        "removed");
    EXPECT_FALSE(fs::exists(root));
    EXPECT_LE(peak.peak - before, 4) << "descriptors held at once while going down";
    EXPECT_EQ(open_descriptors(), before);
}

TEST(RemoveTree, LinksAreRemovedAsLinksAndNothingOutsideIsTouched) {
    const TempDir dir = testsupport::make_temp_dir("remove-tree-test");
    const fs::path canary = dir.path() / "canary";
    fill_canary(canary);
    ::chmod(canary.c_str(), 0500);  // a target's rights are never given back
    const std::string whole = testsupport::tree_listing(canary);
    const fs::path root = dir.path() / "tree";
    fs::create_directories(root / "out");
    fs::create_directory_symlink(canary, root / "out" / "to_dir");
    fs::create_symlink(canary / "a", root / "out" / "to_file");
    // The target does not exist, which makes no difference: unlinkat acts on the link and never
    // looks at where it leads.
    fs::create_symlink(root / "missing", root / "dangling");
    // A link in the place of the root itself takes another path than links inside the tree:
    // opening it fails with ENOTDIR or ELOOP, and walk unlinks it and finishes without descending.
    const fs::path root_link = dir.path() / "tree-link";
    fs::create_directory_symlink(canary, root_link);

    EXPECT_EQ(describe(remove_tree(root)), "removed");
    EXPECT_EQ(describe(remove_tree(root_link)), "removed");
    // symlink_status looks at the link itself. A plain exists would follow it and answer for the
    // canary, which is still there.
    EXPECT_FALSE(fs::exists(fs::symlink_status(root_link)));
    EXPECT_EQ(testsupport::tree_listing(canary), whole);
    // Rights given back through one of the links would have turned 0500 into 0700.
    EXPECT_EQ(fs::status(canary).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_exec);
    ::chmod(canary.c_str(), 0700);
}

// Changes the tree the moment before the removal opens the directory whose path ends in
// `trigger`, once.
struct Swap {
    // Compared with the end of the path, so it needs enough leading parts to match one directory
    // only.
    std::string trigger;
    std::function<void()> act;
    // Limits the change to one call, and lets the test check that it happened at all; without that
    // check a trigger that never matched would go unnoticed.
    bool done = false;
    static void probe(const fs::path& directory, void* context) {
        auto* self = static_cast<Swap*>(context);
        if (!self->done && directory.native().ends_with(self->trigger)) {
            self->done = true;
            self->act();
        }
    }
};

TEST(RemoveTree, DirectorySwappedForALinkAtTheLastMomentIsNotFollowed) {
    const TempDir dir = testsupport::make_temp_dir("remove-tree-test");
    const fs::path canary = dir.path() / "canary";
    fill_canary(canary);
    const std::string whole = testsupport::tree_listing(canary);
    const fs::path root = dir.path() / "tree";
    fs::create_directories(root / "out" / "sub");
    write_file(root / "out" / "sub" / "file");
    // The root and "out" have been listed by now, so "moved" is on no pending list. Opening "sub"
    // meets the link, which is unlinked as it is; "out" goes next, and removing the root then
    // fails with ENOTEMPTY. That costs one retry and starts a second walk, which finds "moved" and
    // empties it.
    Swap swap{.trigger = "/out/sub", .act = [&] {
                  fs::rename(root / "out" / "sub", root / "moved");
                  fs::create_directory_symlink(canary, root / "out" / "sub");
              }};
    EXPECT_EQ(describe(remove_tree(root, {.before_descent = Swap::probe, .context = &swap})),
              "removed");
    EXPECT_TRUE(swap.done);
    EXPECT_FALSE(fs::exists(root));
    EXPECT_EQ(testsupport::tree_listing(canary), whole);
}

TEST(RemoveTree, DirectoryMovedWhileEmptiedIsFoundAgainNeverTakenForItsNewParent) {
    // "a" beside the tree has the name of the directory the walk came down through: a walk that
    // went back up without checking where it came out would remove it.
    const TempDir dir = testsupport::make_temp_dir("remove-tree-test");
    const fs::path root = dir.path() / "tree";
    // Left empty on purpose of the check below: rmdir takes only empty directories, so a wrong
    // removal here would succeed and be seen.
    fs::create_directories(dir.path() / "a");
    fs::create_directories(root / "a" / "b" / "c");
    write_file(root / "a" / "b" / "c" / "file");
    // After the move, ".." of "b" is the root and no longer "a", so the identity check in ascend
    // fails and the walk opens the root and "a" again by name. "b" is then missing from "a", which
    // counts as gone, and "b2" is left for a second walk once the root proves not empty.
    Swap swap{.trigger = "/a/b/c", .act = [&] { fs::rename(root / "a" / "b", root / "b2"); }};
    EXPECT_EQ(describe(remove_tree(root, {.before_descent = Swap::probe, .context = &swap})),
              "removed");
    EXPECT_TRUE(swap.done);
    EXPECT_FALSE(fs::exists(root));
    EXPECT_TRUE(fs::is_directory(dir.path() / "a"));
}

TEST(RemoveTree, EntriesThatVanishOrAppearMeanwhileAreNoError) {
    const TempDir dir = testsupport::make_temp_dir("remove-tree-test");
    const fs::path root = dir.path() / "tree";
    for (const char* name : {"one", "two", "three"}) {
        fs::create_directories(root / "out" / name);
        write_file(root / "out" / name / "file");
    }
    int calls = 0;
    struct Meddle {
        fs::path root;
        int* calls;
        static void probe(const fs::path& directory, void* context) {
            auto* self = static_cast<Meddle*>(context);
            ++*self->calls;
            // Keeps a filesystem error from being thrown. An exception leaving the probe would be
            // caught in remove_tree and come back as ENOMEM.
            std::error_code ignored;
            fs::remove_all(directory, ignored);  // the one about to be opened vanishes
            // Calls 1 to 3 each leave a new "late" directory in the root after its listing was
            // read, so the root is not empty when it is to go and is walked again. The fourth call
            // adds nothing, and the root goes, far within the retry budget of 1000.
            if (*self->calls <= 3) {             // and others appear where it was emptied
                fs::create_directories(self->root / ("late" + std::to_string(*self->calls)) / "x");
                write_file(self->root / "out" / ("late-file" + std::to_string(*self->calls)));
            }
        }
    } meddle{root, &calls};
    EXPECT_EQ(describe(remove_tree(root, {.before_descent = Meddle::probe, .context = &meddle})),
              "removed");
    EXPECT_FALSE(fs::exists(root));
}

TEST(RemoveTree, DirectoryOfMoreEntriesThanOnePassReadsGoesWhole) {
    const TempDir dir = testsupport::make_temp_dir("remove-tree-test");
    const fs::path root = dir.path() / "tree";
    fs::create_directories(root / "sub");
    UniqueFd at(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(at.valid());
    // With "sub" the root holds 10001 entries, and a pass reads at most 4096, so at least three
    // passes are needed. Each pass cut short ends in ENOTEMPTY on the root and uses one retry.
    for (int n = 0; n < 10000; ++n) {
        const std::string name = std::to_string(n);
        const UniqueFd file(::openat(at.get(), name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        ASSERT_TRUE(file.valid()) << errno_text(errno);
    }
    write_file(root / "sub" / "f");
    EXPECT_EQ(describe(remove_tree(root)), "removed");
    EXPECT_FALSE(fs::exists(root));
}

TEST(RemoveTree, WritersThatNeverStopCannotHoldTheRemovalForever) {
    using namespace std::chrono_literals;
    const TempDir dir = testsupport::make_temp_dir("remove-tree-test");
    const fs::path root = dir.path() / "tree";
    fs::create_directories(root);
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int writer = 0; writer < 3; ++writer) {
        // The writer's number in front keeps the names apart, as in "0-17" and "1-17", so each
        // successful open adds a new entry.
        writers.emplace_back([&root, &stop, writer] {
            for (long n = 0; !stop.load(std::memory_order_relaxed); ++n) {
                const fs::path name = root / (std::to_string(writer) + "-" + std::to_string(n));
                // The result is not checked: once the root is gone, open fails, since O_CREAT
                // makes no directories, and the writer merely tries on until told to stop.
                const UniqueFd file(::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
            }
        });
    }
    std::this_thread::sleep_for(200ms);
    // A future can be waited for with a time limit, which joining a thread cannot.
    std::promise<std::optional<RemovalFailure>> outcome;
    std::future<std::optional<RemovalFailure>> result = outcome.get_future();
    // A budget a steady writer exhausts in moments, and still several passes over the root.
    std::thread removal(
        [&root, &outcome] { outcome.set_value(remove_tree(root, {.entry_budget = 20000})); });
    // Far beyond what the bound costs; a removal held by the writers ends once they stop, so the
    // wait below always ends and a regression fails here, not by the test's timeout.
    const bool returned = result.wait_for(30s) == std::future_status::ready;
    // The writers must be told to stop before anything is joined, and the joins must come before
    // the ASSERT below: its early return would destroy threads still joinable, which terminates
    // the process.
    stop = true;
    for (std::thread& thread : writers) {
        thread.join();
    }
    removal.join();
    ASSERT_TRUE(returned) << "remove_tree was still reading the writers' files after 30 s";
    const std::optional<RemovalFailure> failure = result.get();
    // Both outcomes are allowed. With full passes, the budget of 20000 covers four of 4096 entries
    // and 3616 of a fifth; the root is then blocked with ENOTEMPTY and reported under its own
    // path.
    if (failure) {
        EXPECT_EQ(failure->path, root);
        EXPECT_EQ(failure->error, ENOTEMPTY) << errno_text(failure->error);
    } else {
        EXPECT_FALSE(fs::exists(root));  // caught empty between two writes
    }
    // Nothing carries over from the first removal: this call starts with fresh budgets, and
    // reports "removed" also when the root is gone already.
    EXPECT_EQ(describe(remove_tree(root)), "removed");  // once the writers stopped
    EXPECT_FALSE(fs::exists(root));
}

TEST(RemoveTree, NothingThereIsDoneAndNoRootIsRefused) {
    const TempDir dir = testsupport::make_temp_dir("remove-tree-test");
    EXPECT_EQ(describe(remove_tree(dir.path() / "missing")), "removed");
    // Here the parent is missing too, so the removal ends while opening it, before any walk
    // starts.
    EXPECT_EQ(describe(remove_tree(dir.path() / "missing" / "below")), "removed");
    // The path is normalized by its text alone before the check, so "a/.." becomes "." and is
    // refused whether or not "a" exists.
    for (const char* path : {"/", ".", "..", "a/..", ""}) {
        const std::optional<RemovalFailure> refused = remove_tree(path);
        ASSERT_TRUE(refused) << path;
        EXPECT_EQ(refused->error, EINVAL) << path;
    }
    fs::create_directories(dir.path() / "trailing" / "x");
    // The slash leaves the path without a file name; remove_tree then takes its parent path, which
    // names "trailing" itself.
    EXPECT_EQ(describe(remove_tree(dir.path().native() + "/trailing/")), "removed");
    EXPECT_FALSE(fs::exists(dir.path() / "trailing"));
}

// Runs `check` without the rights of root, so that modes hold: as it is when this process is
// not root, else in a child that becomes the user nobody. Returns what `check` returns (empty
// for success), or nullopt when root's rights cannot be dropped here.
std::optional<std::string> unprivileged(std::string (*check)()) {
    if (::geteuid() != 0) {
        return check();
    }
    std::array<int, 2> ends{};
    // Returned as text and not as nullopt, so that the test fails here and is not skipped.
    if (::pipe2(ends.data(), O_CLOEXEC) != 0) {
        return "pipe2: " + errno_text(errno);
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ends[0]);
        constexpr uid_t nobody = 65534;
        // The user is changed last, because changing the groups still needs root's rights. Exit
        // status 3 is kept for this failure, and the parent turns it into nullopt.
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0) {
            ::_exit(3);
        }
        // The check reports by text because a failed expectation in the child would be recorded
        // only in the child's copy of the test state. _exit then ends the child without running
        // the exit handlers it inherited.
        const std::string said = check();
        static_cast<void>(::write(ends[1], said.data(), said.size()));
        ::_exit(0);
    }
    ::close(ends[1]);
    // The parent's own write end has to be closed by now; while it stayed open, read would wait
    // for more and never report the end with 0.
    std::string said;
    std::array<char, 4096> buffer{};
    // Reading comes before waitpid, so a child whose report fills the pipe can finish writing and
    // exit. A read interrupted by a signal is repeated.
    for (ssize_t got = 0; (got = ::read(ends[0], buffer.data(), buffer.size())) != 0;) {
        if (got > 0) {
            said.append(buffer.data(), static_cast<std::size_t>(got));
        } else if (errno != EINTR) {
            break;
        }
    }
    ::close(ends[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3) {
        return std::nullopt;
    }
    // A child that was killed or exited with another status adds this note, so the result is not
    // empty and the test fails even if the check had said nothing.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return said + "(the unprivileged check ended with wait status " + std::to_string(status) +
               ")";
    }
    return said;
}

// Directories without one right or another, with files and directories inside, below a root
// without write right, beside a read-only input directory: the tree goes, and a canary reached
// through a link keeps its mode. Then a tree whose parent may not be written stays, named.
std::string locked_tree_goes() {
    // The user running this must be able to create entries in the directory chosen here. A failure
    // comes back as text, like every other problem in this function.
    auto made = TempDir::create_in("/tmp", "remove-tree-locked");
    if (const auto* failure = std::get_if<TempDirFailure>(&made)) {
        return failure->text();
    }
    const TempDir dir = std::move(std::get<TempDir>(made));
    const fs::path canary = dir.path() / "canary";
    const fs::path root = dir.path() / "tree";
    std::string problems;
    // An exception that left this function in the forked child would bypass the _exit there, so
    // setup errors are turned into text.
    try {
        fill_canary(canary);
        ::chmod(canary.c_str(), 0500);
        // The names tell the modes set further down. The contents are made first, while the
        // directories can still be written.
        for (const char* name : {"m000", "m500", "m100", "m600", "m200", "m300"}) {
            fs::create_directories(root / "out" / name / "inner");
            write_file(root / "out" / name / "file");
            write_file(root / "out" / name / "inner" / "file");
        }
        fs::create_directories(root / "dat_dir");
        write_file(root / "dat_dir" / "client_portal.dat");
        fs::create_directory_symlink(canary, root / "out" / "m500" / "to_canary");
        // "inner" gets its mode before the directory around it, whose missing search right would
        // otherwise block the path to it. Modes 0500 and 0600 can be opened for reading and get
        // their rights through that descriptor; 0, 0100, 0200 and 0300 fail with EACCES and go
        // through the O_PATH descriptor.
        for (const auto& [name, mode] :
             std::array<std::pair<const char*, mode_t>, 6>{{{"m000", 0},
                                                            {"m500", 0500},
                                                            {"m100", 0100},
                                                            {"m600", 0600},
                                                            {"m200", 0200},
                                                            {"m300", 0300}}}) {
            ::chmod((root / "out" / name / "inner").c_str(), mode);
            ::chmod((root / "out" / name).c_str(), mode);
        }
        ::chmod((root / "dat_dir").c_str(), 0555);
        ::chmod(root.c_str(), 0500);
    } catch (const std::exception& error) {
        return std::string("setting up: ") + error.what() + "\n";
    }
    const std::string removed = describe(remove_tree(root));
    if (removed != "removed") {
        problems += "locked tree: " + removed + "\n";
    }
    struct stat status {};
    if (::stat(canary.c_str(), &status) != 0 || (status.st_mode & 07777) != 0500) {
        problems += "the canary's mode changed\n";
    }
    ::chmod(canary.c_str(), 0700);

    // The tree's parent may not be written: its rights are not the removal's to give back.
    const fs::path locked_parent = dir.path() / "parent";
    // "sub" can still be removed, since "tree" itself is writable. Only the last step, taking
    // "tree" out of its parent, fails with EACCES, so the failure names "tree" and not something
    // below it.
    fs::create_directories(locked_parent / "tree" / "sub");
    ::chmod(locked_parent.c_str(), 0500);
    const std::string stays = describe(remove_tree(locked_parent / "tree"));
    const std::string expected = (locked_parent / "tree").native() + ": Permission denied";
    if (stays != expected) {
        problems += "locked parent: " + stays + ", not " + expected + "\n";
    }
    if (::stat(locked_parent.c_str(), &status) != 0 || (status.st_mode & 07777) != 0500) {
        problems += "the parent's mode changed\n";
    }
    ::chmod(locked_parent.c_str(), 0700);
    return problems;
}

TEST(RemoveTree, DirectoriesLockedByTheirOwnerGoWithTheirRightsGivenBack) {
    const std::optional<std::string> problems = unprivileged(locked_tree_goes);
    // Root passes the mode checks whatever the bits say, so running the check as root would prove
    // nothing.
    if (!problems) {
        GTEST_SKIP() << "running as root and cannot become the user nobody (65534) here, so "
                        "directory modes would not hold";
    }
    EXPECT_EQ(*problems, "");
}

}  // namespace
}  // namespace foundation
