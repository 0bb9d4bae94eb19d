// Reading an input where it is needed: pread through a window, a streamed digest, claims kept as
// runs, and the checks that the file is still the one that was read.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <random>

#include "foundation/temp_dir.hpp"
#include "terrakiln/src/archive_read.hpp"
#include "terrakiln/src/archive_set.hpp"
#include "terrakiln/src/archive_source.hpp"
#include "terrakiln/src/block_claims.hpp"
#include "terrakiln/src/dat_archive.hpp"
#include "terrakiln/src/preflight.hpp"
#include "terrakiln/src/sha256.hpp"
#include "terrakiln/tests/dat_builder.hpp"
#include "testsupport/temp_dir.hpp"

namespace terrakiln {
namespace {

// Checks reading from the file up: FileSource and its digest, the block claims, the archive walk,
// the loading of a set and last pre-flight. Files are filled with bytes from a fixed seed, so a
// test can write the same content again, or other content of the same size by passing another
// seed. Most tests open a source first, then alter the file or make reads fail, and look at what
// the source recorded. That order matters, because a change is judged against the file as it was
// when opened.
std::vector<std::byte> random_bytes(std::size_t size, unsigned seed = 77) {
    std::mt19937 random(seed);
    std::vector<std::byte> bytes(size);
    for (std::byte& byte : bytes) {
        byte = static_cast<std::byte>(random() & 0xFFU);
    }
    return bytes;
}

// Truncates and refills an existing file in place, so a source that already has it open sees the
// new bytes. The stream is a temporary, closed at the end of the statement, so the data is written
// out before a caller opens the path.
void write_bytes(const std::filesystem::path& path, const std::vector<std::byte>& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// Only borrows the bytes: the vector must outlive the view and must not be resized meanwhile.
ByteView view(const std::vector<std::byte>& bytes) {
    return {bytes.data(), bytes.size()};
}

// Gives null after recording the failure, since an ASSERT cannot be used in a function that
// returns a value. Callers check the pointer before using it.
std::unique_ptr<FileSource> open_source(const std::filesystem::path& path) {
    auto opened = FileSource::open(path);
    EXPECT_TRUE(opened.ok()) << opened.error().message;
    return opened.ok() ? std::move(opened).value() : nullptr;
}

TEST(Digest, StreamedThroughAnyBufferGivesTheDigestOfTheWholeFile) {
    // The length 3 leaves out the literal's terminating zero, which would otherwise be hashed too.
    const auto abc = std::as_bytes(std::span("abc", 3));
    EXPECT_EQ(sha256_hex(abc).value(),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    const foundation::TempDir scratch = testsupport::make_temp_dir("terrakiln-test");
    const auto path = scratch.path() / "input";
    for (const std::size_t size : {0UL, 1UL, 100000UL}) {
        const auto bytes = random_bytes(size);
        write_bytes(path, bytes);
        const std::string whole = sha256_hex(view(bytes)).value();
        // SHA-256 works on 64-byte blocks, so 63, 64 and 65 make the reads fall short of, meet and
        // overrun a block boundary. 1 feeds single bytes, and 1 << 20 is larger than any file
        // here.
        for (const std::size_t buffer : {1UL, 63UL, 64UL, 65UL, 4096UL, 100000UL, 1UL << 20U}) {
            SCOPED_TRACE(std::to_string(size) + " bytes through " + std::to_string(buffer));
            const std::shared_ptr<const FileSource> source = open_source(path);
            ASSERT_TRUE(source);
            EXPECT_EQ(read_archive_once(source, buffer).value().sha256_hex, whole);
            // Needed beside the digest, because a read can return a value and still leave a
            // failure on the source, as the next test shows.
            EXPECT_FALSE(source->read_failure().has_value());
        }
    }
}

TEST(FileSource, AFileThatShrinksOrGrowsAfterItWasOpenedIsRecordedAsChanged) {
    const foundation::TempDir scratch = testsupport::make_temp_dir("terrakiln-test");
    const auto path = scratch.path() / "input";
    // 4000 is the control: truncating to the same size changes nothing that counts. 4001 grows the
    // file by one byte, 2500 cuts it in the middle, and 0 empties it.
    for (const std::size_t later : {4000UL, 4001UL, 0UL, 2500UL}) {
        SCOPED_TRACE(later);
        write_bytes(path, random_bytes(4000));
        const std::shared_ptr<const FileSource> source = open_source(path);
        ASSERT_TRUE(source);
        ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(later)), 0);
        // The call succeeds even when the file has changed length; the change is kept on the
        // source and must be asked for separately.
        ASSERT_TRUE(read_archive_once(source, 1024).ok());
        const auto failure = source->read_failure();
        EXPECT_EQ(failure.has_value(), later != 4000);
        EXPECT_EQ(source->ended_early_or_ran_on(), later != 4000);
        if (failure) {
            EXPECT_EQ(failure->message, "changed while it was being read");
        }
        std::array<std::byte, 8> past{};
        // Offset 3996 plus 8 bytes ends at 4004, beyond the 4000 bytes at opening. The read must
        // fail in all four cases, also when the file has grown.
        EXPECT_EQ(source->read(3996, past), false) << "a read past the opened size";
    }
    EXPECT_EQ(FileSource::open(scratch.path()).error().message, "is not a regular file");
    EXPECT_EQ(FileSource::open(scratch.path() / "missing").error().message,
              "cannot be opened: No such file or directory");
}

TEST(FileSource, TheFileMustStayTheOneThatWasOpened) {
    const foundation::TempDir scratch = testsupport::make_temp_dir("terrakiln-test");
    const auto path = scratch.path() / "input";
    const auto other = scratch.path() / "other";
    const struct {
        const char* name;
        std::function<void()> change;
        bool still_same;
    } cases[] = {
        {"untouched", [] {}, true},
        {"rewritten in place with the same size and a new modification time",
         [&] {
             write_bytes(path, random_bytes(4000, 5));
             // UTIME_OMIT leaves the access time alone, and the modification time is set to 1000
             // seconds after the epoch. Setting it outright makes it differ even if both writes
             // fall within one tick of the file system's clock.
             const std::array<timespec, 2> times{timespec{0, UTIME_OMIT}, timespec{1000, 0}};
             ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times.data(), 0), 0);
         },
         false},
        {"grown", [&] { std::ofstream(path, std::ios::app) << "x"; }, false},
        {"replaced by another file of the same bytes",
         [&] {
             // The default seed gives the same bytes as the original, so comparing contents or
             // size could not tell the files apart. The rename puts another file under the path
             // while the source still holds the first.
             write_bytes(other, random_bytes(4000));
             std::filesystem::rename(other, path);
         },
         false},
        {"removed", [&] { std::filesystem::remove(path); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Restores the file for every case, as the earlier ones leave it rewritten, grown,
        // replaced or removed.
        write_bytes(path, random_bytes(4000));
        const std::shared_ptr<const FileSource> source = open_source(path);
        ASSERT_TRUE(source);
        c.change();
        EXPECT_EQ(source->check_unchanged().ok(), c.still_same);
    }
}

TEST(BlockClaims, EachBlockClaimedIsOneBitWhateverTheOrder) {
    static constexpr std::uint64_t blocks = 1000;
    BlockClaims claims(blocks);
    // 1000 blocks at one bit each take 125 bytes, and 8 more allow for rounding up to a whole
    // word: at most 133.
    EXPECT_LE(claims.bytes_held(), blocks / 8 + 8);
    // Holds both ends of the range, neighbours in a run, and 63, 64, 65 across a 64-bit word
    // boundary, where a wrong shift or index would show.
    const std::uint64_t claimed[] = {0, 4, 5, 6, 63, 64, 65, 500, 998, 999};
    for (const std::uint64_t block : claimed) {
        // Asked before each claim, so claiming 4 must not already mark 5.
        EXPECT_FALSE(claims.claimed(block)) << "block " << block;
        claims.claim(block);
    }
    for (std::uint64_t block = 0; block < blocks; ++block) {
        EXPECT_EQ(claims.claimed(block), std::ranges::find(claimed, block) != std::end(claimed))
            << "block " << block;
    }
}

TEST(DatArchive, AFileIsWalkedAsItsImageInMemoryIs) {
    const foundation::TempDir scratch = testsupport::make_temp_dir("terrakiln-test");
    std::vector<testing::BuildRecord> records;
    for (std::uint32_t i = 0; i < 300; ++i) {
        // The length i * 37 % 3000 starts with an empty payload at i = 0, reaches 2997 at i = 81
        // and wraps to 34 at i = 82. The longer ones need a chain of 256-byte blocks, while a
        // 65536-byte block has room for the largest.
        records.push_back({0x06000000 + i, random_bytes(i * 37 % 3000, i)});
    }
    for (const std::uint32_t block_size : {256U, 1024U, 65536U}) {
        SCOPED_TRACE(block_size);
        const auto image = testing::build_dat(records, {block_size, 7});
        image.write(scratch.path() / "archive");
        const auto source = open_source(scratch.path() / "archive");
        ASSERT_TRUE(source);
        const DatArchive from_file = DatArchive::scan(
            std::shared_ptr<const FileSource>(source.get(), [](const FileSource*) {}));
        const DatArchive from_memory = DatArchive::scan(view(image.bytes));
        EXPECT_TRUE(from_file.problems().empty());
        EXPECT_EQ(from_file.records().size(), records.size());
        EXPECT_EQ(from_file.blocks_walked(), from_memory.blocks_walked());
        for (const auto& record : records) {
            const RecordRef* found = from_file.find(record.id);
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(from_file.payload(*found), record.payload);
            // The reference found in the file's archive is also used on the one in memory, which
            // works because both were scanned from the same image. Payloads shorter than 5 bytes,
            // the empty one included, are asked for as well.
            EXPECT_EQ(from_file.payload_prefix(*found, 5), from_memory.payload_prefix(*found, 5));
        }
        EXPECT_FALSE(source->read_failure().has_value());
    }
}

// What the reading phase's progress line shows: every byte of the three archives, hashed.
TEST(ArchiveSet, LoadingCountsTheBytesHashedOfTheirTotal) {
    const foundation::TempDir scratch = testsupport::make_temp_dir("terrakiln-test");
    testing::DatSet set = testing::clean_set();
    set.portal = testing::build_dat({testing::BuildRecord{
        testing::kRegion, testing::region_payload({}, std::size_t{3} << 20U)}});
    set.write(scratch.path());
    // Summed from the files on disk, so the total that the loader reports is checked against an
    // independent figure.
    std::uint64_t size = 0;
    for (const char* name : kArchiveNames) {
        size += std::filesystem::file_size(scratch.path() / name);
    }
    ProgressCount progress;
    const auto loaded = load_archives(scratch.path(), &progress);
    ASSERT_TRUE(loaded.ok()) << loaded.error().message;
    EXPECT_EQ(progress.total.load(), size);
    EXPECT_EQ(progress.done.load(), size);
}

// What stops a bake as a changed input before pre-flight speaks, and what pre-flight lists.
TEST(ArchiveSet, OnlyAShrunkOrReplacedFileIsAChangedInputBeforePreflight) {
    const foundation::TempDir scratch = testsupport::make_temp_dir("terrakiln-test");
    const struct {
        const char* name;
        // Gets both the open source and its path, so a case can either record a failure on the
        // source or alter the file behind it.
        std::function<void(const FileSource&, const std::filesystem::path&)> fault;
        bool changed;
    } cases[] = {
        {"untouched", [](const FileSource&, const std::filesystem::path&) {}, false},
        {"a device error, left to pre-flight",
         [](const FileSource& source, const std::filesystem::path&) {
             // The second argument decides the outcome: with false the failure is left for
             // pre-flight to list, with true, as in the next case, it counts as a changed input.
             source.fail(Error{"cannot be read: Input/output error"}, false);
         },
         false},
        {"cut short under a read",
         [](const FileSource& source, const std::filesystem::path&) {
             source.fail(Error{kChangedWhileRead}, true);
         },
         true},
        {"grown since it was opened",
         [](const FileSource&, const std::filesystem::path& path) {
             std::ofstream(path, std::ios::app) << "x";
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ArchiveSet set;
        // Only the sources and names are filled in. The random bytes are no valid archive, but
        // nothing scans them here. Writing them anew also undoes the growth from an earlier case.
        for (std::size_t role = 0; role < set.size(); ++role) {
            const auto path = scratch.path() / kArchiveNames[role];
            write_bytes(path, random_bytes(100));
            set[role].name = kArchiveNames[role];
            set[role].shown = kArchiveNames[role];
            set[role].source = open_source(path);
        }
        // Only the cell archive is harmed, so the message must pick it out of the three.
        c.fault(*set[kCell].source, scratch.path() / kArchiveNames[kCell]);
        const Status checked = check_inputs_not_replaced(set);
        EXPECT_EQ(checked.ok(), !c.changed);
        if (!checked.ok()) {
            EXPECT_TRUE(checked.error().message.starts_with("client_cell_1.dat changed while"))
                << checked.error().message;
        }
    }
}

// An image whose reads succeed until `fail` is set, like a file whose device fails, or that is
// cut short, after the walk and before the checks read the payloads.
class FailingLater final : public ArchiveSource {
  public:
    explicit FailingLater(std::vector<std::byte> bytes) : bytes_(std::move(bytes)) {}
    std::uint64_t size() const override { return bytes_.size(); }
    bool read(std::uint64_t offset, std::span<std::byte> into) const override {
        // The flag is tested first, so once it is set every read fails, whatever its range.
        return !fail && MemorySource(view(bytes_)).read(offset, into);
    }
    std::atomic<bool> fail{false};

  private:
    std::vector<std::byte> bytes_;
};

TEST(Preflight, APayloadThatCannotBeReadAfterTheWalkIsAProblemNotAPass) {
    // The order must follow ArchiveRole, since the index is used both for the image and for the
    // archive's name.
    const std::array<std::vector<std::byte>, 3> images{
        testing::build_dat({{testing::kRegion, testing::region_payload()}}).bytes,
        testing::build_dat({{testing::landblock_id(0xA9B4), testing::landblock_payload(0xA9B4)}})
            .bytes,
        testing::build_dat({}).bytes};
    for (const ArchiveRole failing : {kPortal, kCell}) {
        SCOPED_TRACE(kArchiveNames[failing]);
        ArchiveSet set;
        // Kept beside the archives that share them, so the test can still set the flag after the
        // scan.
        std::array<std::shared_ptr<FailingLater>, 3> sources;
        for (std::size_t role = 0; role < set.size(); ++role) {
            sources[role] = std::make_shared<FailingLater>(images[role]);
            set[role].name = kArchiveNames[role];
            set[role].shown = kArchiveNames[role];
            set[role].archive = DatArchive::scan(sources[role]);
        }
        const LandblockSelection selection{.all = false, .ids = {0xA9B4}};
        // Passing once with the same set shows that the input is good, so the problem found below
        // can come only from the failed reads.
        ASSERT_TRUE(run_preflight(set, selection).passed());
        sources[failing]->fail = true;
        const PreflightOutcome outcome = run_preflight(set, selection);
        EXPECT_FALSE(outcome.heights.has_value());
        const std::string expected =
            failing == kPortal
                ? "error: client_portal.dat: region record 0x13000000 could not be read"
                : "error: client_cell_1.dat: landblock 0xA9B4: record 0xA9B4FFFF could not be read";
        // Compares the whole list: the unreadable record gives exactly one problem, with no
        // follow-on errors. Landblock 0xA9B4 is named with its record 0xA9B4FFFF, the landblock's
        // number in the upper 16 bits.
        EXPECT_EQ(outcome.problems, std::vector<std::string>{expected});
    }
}

}  // namespace
}  // namespace terrakiln
