// Atomic output files and the worker pool the bake runs on.

#include <fcntl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <stdexcept>

#include "foundation/temp_dir.hpp"
#include "foundation/unique_fd.hpp"
#include "terrakiln/src/atomic_output.hpp"
#include "terrakiln/src/durable_dirs.hpp"
#include "terrakiln/src/parallel.hpp"
#include "terrakiln/src/sidecar.hpp"
#include "terrakiln/src/sidecar_file.hpp"
#include "testsupport/temp_dir.hpp"

namespace terrakiln {
namespace {

// Exercises the layers that put a bake on disk: OutputDir and PendingFile, durable directory
// creation, the worker pool and the sidecar reader. Two ways of writing are told apart by
// staged(): in an existing directory each file waits under a temporary name until commit(), while
// a missing directory is built under a staging name and appears only at publish(). Files are
// written, committed and synced before the directory is published, and whatever goes out of scope
// before its commit or publish must vanish. Most checks compare sorted directory listings, so a
// stray leftover fails them too.
std::vector<std::string> names_in(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no fixed order, and callers compare the result with literal lists.
    std::sort(names.begin(), names.end());
    return names;
}

// A file that cannot be opened reads as an empty string, so comparing with non-empty text also
// shows that the file exists.
std::string content_of(const std::filesystem::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(AtomicOutput, AFileAppearsUnderItsNameOnlyWhenCommitted) {
    foundation::TempDir scratch = testsupport::make_temp_dir("terrakiln-test");
    const auto out = scratch.path() / "a" / "b";
    // With the directory already there, open_or_create must work in it directly, which the
    // staged() check below confirms.
    std::filesystem::create_directories(out);
    auto dir = OutputDir::open_or_create(out);
    ASSERT_TRUE(dir.ok()) << dir.error().message;
    EXPECT_FALSE(dir.value().staged());
    {
        // The inner scope ends without commit(), so it is the destructor that has to remove the
        // temporary.
        auto abandoned = PendingFile::write(dir.value(), "x.jsonl", "never", true);
        ASSERT_TRUE(abandoned.ok());
        EXPECT_EQ(names_in(out), std::vector<std::string>{abandoned.value().temp_name()});
    }
    EXPECT_TRUE(names_in(out).empty()) << "an abandoned temporary must be removed";

    // The unnamed stream closes at the end of the statement, so the old text is on disk before the
    // next write. It is 22 characters against the 3 of "new": overwriting in place without
    // truncating would leave a tail, and the exact comparison after commit() would catch it.
    std::ofstream(out / "x.jsonl") << "old and longer content";
    auto pending = PendingFile::write(dir.value(), "x.jsonl", "new", false);
    ASSERT_TRUE(pending.ok());
    EXPECT_EQ(content_of(out / "x.jsonl"), "old and longer content");
    ASSERT_TRUE(pending.value().commit().ok());
    EXPECT_EQ(names_in(out), std::vector<std::string>{"x.jsonl"});
    EXPECT_EQ(content_of(out / "x.jsonl"), "new");
    EXPECT_TRUE(dir.value().sync().ok());
    EXPECT_TRUE(dir.value().sync_filesystem().ok());

    // Removing a name that is already gone is a success with the value false, not an error.
    EXPECT_EQ(dir.value().remove("x.jsonl").value(), true);
    EXPECT_EQ(dir.value().remove("x.jsonl").value(), false);
}

TEST(AtomicOutput, AMissingDirectoryAppearsWholeOnlyWhenPublished) {
    // With the trailing slash, the path's filename() is empty, so the staging name ".b.tmp-" and
    // the final name "b" must come from the last real component.
    for (const char* given : {"a/b", "a/b/"}) {
        SCOPED_TRACE(given);
        foundation::TempDir scratch = testsupport::make_temp_dir("terrakiln-test");
        const auto parent = scratch.path() / "a";
        const auto out = scratch.path() / given;
        auto dir = OutputDir::open_or_create(out);
        ASSERT_TRUE(dir.ok()) << dir.error().message;
        ASSERT_TRUE(dir.value().staged());
        const std::string staging = dir.value().path().filename().string();
        // The missing parent "a" has been created for real; only the last component is staged.
        EXPECT_EQ(names_in(parent), std::vector<std::string>{staging});
        EXPECT_TRUE(staging.starts_with(".b.tmp-")) << staging;

        auto x = PendingFile::write(dir.value(), "x.jsonl", "x", false);
        auto y = PendingFile::write(dir.value(), "y.jsonl", "y", true);
        ASSERT_TRUE(x.ok() && y.ok());
        EXPECT_EQ(x.value().temp_name(), "x.jsonl") << "unseen until published: no temporary";
        ASSERT_TRUE(x.value().commit().ok());
        ASSERT_TRUE(y.value().commit().ok());
        ASSERT_TRUE(dir.value().sync().ok());
        EXPECT_EQ(names_in(parent), std::vector<std::string>{staging});

        // Files committed earlier move into place together with the directory, and the staging
        // name disappears from the parent.
        ASSERT_TRUE(dir.value().publish().ok());
        EXPECT_FALSE(dir.value().staged());
        EXPECT_EQ(names_in(parent), std::vector<std::string>{"b"});
        EXPECT_EQ(names_in(parent / "b"), (std::vector<std::string>{"x.jsonl", "y.jsonl"}));
        EXPECT_EQ(content_of(parent / "b" / "y.jsonl"), "y");
    }
}

TEST(AtomicOutput, AStagedDirectoryThatIsNotPublishedLeavesNothing) {
    foundation::TempDir scratch = testsupport::make_temp_dir("terrakiln-test");
    const auto out = scratch.path() / "out";
    {
        // Locals are destroyed in reverse order, so the pending file goes before the directory
        // that holds it. The committed x.jsonl must vanish as well, since commit() inside a staged
        // directory is not yet publication.
        auto dir = OutputDir::open_or_create(out);
        ASSERT_TRUE(dir.ok()) << dir.error().message;
        auto committed = PendingFile::write(dir.value(), "x.jsonl", "x", false);
        ASSERT_TRUE(committed.ok() && committed.value().commit().ok());
        auto pending = PendingFile::write(dir.value(), "y.jsonl", "y", false);
        ASSERT_TRUE(pending.ok());
    }
    EXPECT_TRUE(names_in(scratch.path()).empty()) << "a failed bake must leave nothing";

    // Something takes the name while the bake runs: it is neither replaced nor merged into.
    {
        auto dir = OutputDir::open_or_create(out);
        ASSERT_TRUE(dir.ok()) << dir.error().message;
        auto file = PendingFile::write(dir.value(), "x.jsonl", "x", false);
        ASSERT_TRUE(file.ok() && file.value().commit().ok());
        // This has to come after open_or_create: had the directory existed earlier, it would have
        // been opened in place, and publish() would have had no name conflict to meet.
        std::filesystem::create_directory(out);
        std::ofstream(out / "mine") << "theirs";
        const Status published = dir.value().publish();
        ASSERT_FALSE(published.ok());
        EXPECT_NE(published.error().message.find("cannot move the finished output directory into "
                                                 "place as '" +
                                                 out.string() + "'"),
                  std::string::npos)
            << published.error().message;
    }
    EXPECT_EQ(names_in(scratch.path()), std::vector<std::string>{"out"});
    EXPECT_EQ(names_in(out), std::vector<std::string>{"mine"});
}

TEST(DurableDirectories, CreatesWhatIsMissingAndRefusesWhatCannotBeADirectory) {
    foundation::TempDir scratch = testsupport::make_temp_dir("terrakiln-test");
    const auto& root = scratch.path();
    std::ofstream(root / "file") << "x";
    std::filesystem::create_symlink("nowhere", root / "dangling");
    std::filesystem::create_directory(root / "there");
    // The cases share one root and run in order. A dangling link gives "File exists" because its
    // name is taken although it leads to no directory.
    const struct {
        std::string given;
        std::string error;  // empty: created
    } cases[] = {
        {"there", ""},
        {"a/b/c", ""},
        {"d/e/", ""},
        {"f/../g", ""},
        {"there/h", ""},
        {"file", "Not a directory"},
        {"file/sub", "Not a directory"},
        {"dangling", "File exists"},
        {"dangling/sub", "File exists"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        const Status made = create_directories_durably(root / c.given);
        if (c.error.empty()) {
            ASSERT_TRUE(made.ok()) << made.error().message;
            EXPECT_TRUE(std::filesystem::is_directory(root / c.given));
        } else {
            ASSERT_FALSE(made.ok());
            EXPECT_EQ(made.error().message, c.error);
        }
    }
    // "f/../g" creates f on the way to g, so both are listed. "nowhere" is absent, which shows
    // that the dangling link was not followed to create its target.
    EXPECT_EQ(names_in(root),
              (std::vector<std::string>{"a", "d", "dangling", "f", "file", "g", "there"}));
}

TEST(AtomicOutput, RefusesAnOutputPathThatCannotBeADirectory) {
    foundation::TempDir scratch = testsupport::make_temp_dir("terrakiln-test");
    std::ofstream(scratch.path() / "file") << "x";
    // One path is itself a file, the other passes through one; the message must name the path as
    // asked for, not just the component at fault.
    for (const auto& path : {scratch.path() / "file", scratch.path() / "file" / "sub"}) {
        const auto dir = OutputDir::open_or_create(path);
        ASSERT_FALSE(dir.ok()) << path;
        EXPECT_NE(dir.error().message.find(path.string()), std::string::npos)
            << dir.error().message;
    }
}

TEST(WorkerPool, RunsEachTaskOnceStopsOnRefusalAndRethrows) {
    for (const unsigned workers : {1U, 2U, 4U}) {
        // One counter per index tells a skipped task (0) from a repeated one (2). They are atomic
        // because tasks may run at the same time.
        std::vector<std::atomic<int>> runs(1000);
        EXPECT_TRUE(parallel_for(runs.size(), workers, [&](std::size_t i) {
            runs[i].fetch_add(1);
            return true;
        }));
        EXPECT_TRUE(std::all_of(runs.begin(), runs.end(), [](const auto& n) { return n == 1; }));

        std::atomic<std::size_t> started{0};
        // Returning false at index 10 must stop the hand-out of further tasks. The bound is loose
        // because other workers may start some more before they notice; a pool that ignored the
        // refusal would reach exactly 100000.
        EXPECT_FALSE(parallel_for(100000, workers, [&](std::size_t i) {
            started.fetch_add(1);
            return i != 10;
        }));
        EXPECT_LT(started.load(), 100000U);

        // The exception must reach the caller of parallel_for, whichever worker ran index 7.
        EXPECT_THROW(parallel_for(50, workers,
                                  [](std::size_t i) -> bool {
                                      if (i == 7) {
                                          throw std::runtime_error("task failed");
                                      }
                                      return true;
                                  }),
                     std::runtime_error);
    }
}

// The sidecar of a bake of every possible landblock, with a digest line per scenery file, is
// read and read back whole: about 6 MB, far past the few hundred bytes of a small bake's.
TEST(Sidecar, OneOfEveryLandblockIsReadAndReadBackWhole) {
    Provenance all;
    for (std::size_t i = 0; i < all.inputs.size(); ++i) {
        all.inputs[i] = InputDigest{"input" + std::to_string(i), std::string(64, 'a')};
    }
    all.region_id = 0x13000000;
    all.mode = "ace-compat";
    all.generator = "terrakiln-cli/0.1.0";
    // The counter is wider than 16 bits on purpose: a uint16_t would wrap from 0xFFFF to 0 and the
    // loop would not end.
    for (unsigned id = 0; id <= 0xFFFF; ++id) {
        all.landblocks.push_back(static_cast<std::uint16_t>(id));
        // Digests differ in their last digit, id modulo 16 (0xA9B4 ends in 4), so lines shifted by
        // one would show up in the comparison. At 64 characters each, the 65536 digests alone take
        // 4194304 bytes.
        all.scenery_sha256.push_back(std::string(63, '0') + "0123456789abcdef"[id % 16]);
    }
    const std::string text = render_sidecar(all);
    // Guards the premise of the test: a smaller text would no longer exercise a large read.
    ASSERT_GT(text.size(), std::size_t{6000000});

    const foundation::TempDir scratch = testsupport::make_temp_dir("terrakiln-test");
    std::ofstream(scratch.path() / kSidecarName, std::ios::binary) << text;
    // read_sidecar is given the open directory, not a path, and finds the file under kSidecarName
    // in it.
    const foundation::UniqueFd dir(::open(scratch.path().c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_TRUE(dir.valid());
    const auto read = read_sidecar(dir.get(), "the sidecar");
    ASSERT_TRUE(read.ok()) << read.error().message;
    EXPECT_EQ(read.value(), text);
    const auto parsed = parse_sidecar(read.value());
    ASSERT_TRUE(parsed.ok()) << parsed.error().message;
    EXPECT_EQ(parsed.value().landblocks, all.landblocks);
    EXPECT_EQ(parsed.value().scenery_sha256, all.scenery_sha256);
    EXPECT_TRUE(parsed.value().vouches_for_contents());
}

}  // namespace
}  // namespace terrakiln
