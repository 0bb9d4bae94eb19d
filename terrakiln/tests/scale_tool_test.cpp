// The built tool at real scale and under contention: a large archive streamed rather than loaded,
// inputs that change while the bake runs, bakes into one output at the same time, and what
// killed bakes leave for the next one to clear.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <thread>

#include "terrakiln/tests/tool_fixture.hpp"
#include "testsupport/temp_dir.hpp"

namespace terrakiln::testing {
namespace {

// Runs the built tool as a child process on archives written to disk and judges it by exit status,
// messages and the files it leaves. One test bakes a sparse portal of about 300 MB and compares
// the sidecar with digests computed separately. Another holds the directory lock the tool waits
// for, so an input can be altered after hashing but before writing. The concurrency and kill tests
// first bake two input sets alone, then require a contested output directory to equal one of those
// snapshots exactly.
constexpr const char* kNames[] = {"client_portal.dat", "client_cell_1.dat",
                                  "client_local_English.dat"};

// Builds the sidecar's opening lines in the order of kNames, which is part of what is compared.
// The digests are taken from the files as they stand at the call, so call it once the archives
// have their final bytes. Callers append the landblocks line and the scenery digests.
std::string sidecar_head(const std::filesystem::path& dats) {
    std::string head;
    for (const char* name : kNames) {
        head += std::string(name) + "\t" + sha256sum(dats / name) + "\n";
    }
    return head + "region-did\t0x13000000\nbake-mode\tace-compat\ngenerator\tterrakiln-cli/0.1.0\n";
}

// WEXITSTATUS means something only after a normal exit, so WIFEXITED is tested first. A child
// ended by a signal gives false for whatever code is asked.
bool exited_with(int status, int code) {
    return WIFEXITED(status) && WEXITSTATUS(status) == code;
}

// Writes `value` little-endian at `offset` of an open file.
void put_u32(int fd, std::uint64_t offset, std::uint32_t value) {
    std::array<unsigned char, 4> bytes{};
    for (std::size_t i = 0; i < 4; ++i) {
        // The lowest byte goes first: 0x5442 is stored as 42 54 00 00.
        bytes[i] = static_cast<unsigned char>(value >> (8 * i));
    }
    // pwrite takes its own offset, so calls may come in any order. A failed ASSERT returns from
    // this helper only: the test is marked failed, but the caller carries on.
    ASSERT_EQ(::pwrite(fd, bytes.data(), 4, static_cast<off_t>(offset)), 4);
}

// A portal archive whose region record is `length` bytes long, written block by block into a
// sparse file: only the header, the directory node, each block's link and the region's id are
// written, so the file costs a link per block on disk and nothing in this process's memory.
void write_large_portal(const std::filesystem::path& path, std::uint32_t block_size,
                        std::uint64_t length) {
    // Each block gives its first 4 bytes to the link. With 65536-byte blocks, 65532 remain for
    // data, so a record of 314585145 bytes needs 4801 blocks, the last holding 31545 bytes.
    const std::uint64_t data = block_size - 4;
    const std::uint64_t blocks = (length + data - 1) / data;
    // Block 0 holds the header, block 1 the root node, and the record starts at block 2.
    const std::uint64_t size = (2 + blocks) * block_size;
    // The size field and the links are 32 bits wide, so a larger file would have its offsets cut
    // by the casts below.
    ASSERT_LE(size, 0xFFFFFFFFULL);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    // Extending the empty file leaves holes that read as zeros. The unwritten links and payload
    // bytes depend on that, the root block's zero link among them.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    put_u32(fd, kMagicField, 0x5442);
    put_u32(fd, kBlockSizeField, block_size);
    put_u32(fd, kFileSizeField, static_cast<std::uint32_t>(size));
    put_u32(fd, 332, 1);
    put_u32(fd, kRootField, block_size);
    // The root node in one block (link 0): one entry, the region record.
    const std::uint64_t node = block_size + 4;
    put_u32(fd, node + kNodeCountField, 1);
    // The entry's id, offset and length sit 4, 8 and 12 bytes into it.
    put_u32(fd, node + kNodeEntriesField + 4, kRegion);
    put_u32(fd, node + kNodeEntriesField + 8, 2 * block_size);
    put_u32(fd, node + kNodeEntriesField + 12, static_cast<std::uint32_t>(length));
    for (std::uint64_t i = 0; i < blocks; ++i) {
        const std::uint64_t at = (2 + i) * block_size;
        // Each link is the file offset of the next block, and 0 ends the chain. With 65536-byte
        // blocks the first link, at 131072, holds 196608.
        put_u32(fd, at, i + 1 < blocks ? static_cast<std::uint32_t>(at + block_size) : 0);
    }
    put_u32(fd, 2 * block_size + 4, kRegion);  // the region payload begins with its own id
    ASSERT_EQ(::close(fd), 0);
}

TEST(ScaleTool, AnArchiveOfHundredsOfMegabytesBakesWithTheDigestOfEveryByte) {
    DatSet set = clean_set();
    const Workspace ws(set);
    // The odd 12345 bytes leave the last block partly filled, so a reader that took whole blocks
    // would hash too much.
    const std::uint64_t length = (std::uint64_t{300} << 20U) + 12345;
    // This replaces the small portal the workspace wrote, and must come before the tool runs and
    // before sidecar_head hashes the file.
    write_large_portal(ws.dats / "client_portal.dat", 65536, length);
    const ToolRun run = run_tool(ws.bake_args());
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(read_text(ws.out / "bake-source.sha256"),
              sidecar_head(ws.dats) + "landblocks\t0xA9B4\n" +
                  sha256sum(ws.out / "0xA9B4.scenery.jsonl") + "  0xA9B4.scenery.jsonl\n");
    // One header line and 81 vertex lines.
    EXPECT_EQ(lines_of(read_text(ws.out / "0xA9B4.scenery.jsonl")).size(), 82U);
}

// flock on a directory, as the tool takes it on its output directory (or on the parent of one
// that does not exist yet).
class DirectoryLock {
  public:
    // flock blocks until the lock is granted. O_CLOEXEC matters here: the lock belongs to the open
    // file description, so a tool that inherited the descriptor would keep the lock alive after
    // release() closed it.
    explicit DirectoryLock(const std::filesystem::path& dir)
        : fd_(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (fd_ < 0 || ::flock(fd_, LOCK_EX) != 0) {
            throw std::runtime_error("cannot lock " + dir.string());
        }
    }
    DirectoryLock(const DirectoryLock&) = delete;
    DirectoryLock& operator=(const DirectoryLock&) = delete;
    ~DirectoryLock() { release(); }
    // Closing the only descriptor drops the lock. It may be called early and again by the
    // destructor.
    void release() {
        if (fd_ >= 0) {
            ::close(fd_);
            // Without this a second release could close an unrelated file that had since been
            // given the same number.
            fd_ = -1;
        }
    }

  private:
    int fd_;
};

// Waits until `log` holds `text`; false after half a minute.
bool wait_for_text(const std::filesystem::path& log, const std::string& text) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < give_up) {
        // The log may not exist yet when polling starts. It is read whole on each pass, so a
        // message written in two pieces is still found.
        if (std::filesystem::exists(log) && read_text(log).find(text) != std::string::npos) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// The mark is looked for anywhere in the name, which covers both temporary files in the output and
// staging directories beside it.
bool has_temporary(const std::vector<std::string>& names) {
    return std::any_of(names.begin(), names.end(), [](const std::string& name) {
        return name.find(".tmp-") != std::string::npos;
    });
}

// The bake is held at its output lock after it has read and hashed its inputs; an input changes
// then, and the bake must not write a sidecar for bytes it did not hash.
TEST(ScaleTool, AnInputChangedWhileTheBakeRunsFailsWithoutASidecar) {
    // Each case alters one archive in a way that a check of size, modification time or file
    // identity can show.
    const struct {
        const char* name;
        const char* file;
        std::function<void(const std::filesystem::path&)> change;
    } cases[] = {
        {"portal grown by a byte", "client_portal.dat",
         [](const std::filesystem::path& file) {
             std::ofstream(file, std::ios::app | std::ios::binary) << 'x';
         }},
        {"cell rewritten in place, same size, new modification time", "client_cell_1.dat",
         [](const std::filesystem::path& file) {
             // Opened without O_TRUNC, so the file keeps its inode and its size.
             const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
             ASSERT_GE(fd, 0);
             ASSERT_EQ(::pwrite(fd, "\x01", 1, 4000), 1);
             // The access time is left alone. The modification time becomes 1000 seconds after the
             // epoch, which differs from a freshly written file's without any waiting.
             const std::array<timespec, 2> times{timespec{0, UTIME_OMIT}, timespec{1000, 0}};
             ASSERT_EQ(::futimens(fd, times.data()), 0);
             ::close(fd);
         }},
        // Within the same second only the nanoseconds tell the two versions apart.
        {"cell rewritten in place, same size, same second, other nanoseconds", "client_cell_1.dat",
         [](const std::filesystem::path& file) {
             const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
             ASSERT_GE(fd, 0);
             struct stat before {};
             // The old time must be read before the write below, which itself updates it.
             ASSERT_EQ(::fstat(fd, &before), 0);
             ASSERT_EQ(::pwrite(fd, "\x01", 1, 4000), 1);
             // The remainder keeps the nanoseconds valid and in the same second: 999999999 becomes
             // 0 rather than carrying over.
             const std::array<timespec, 2> times{
                 timespec{0, UTIME_OMIT},
                 timespec{before.st_mtim.tv_sec, (before.st_mtim.tv_nsec + 1) % 1'000'000'000}};
             ASSERT_EQ(::futimens(fd, times.data()), 0);
             ::close(fd);
         }},
        {"local replaced by a copy of the same bytes", "client_local_English.dat",
         [](const std::filesystem::path& file) {
             const auto copy = file.parent_path() / "copy";
             std::filesystem::copy_file(file, copy);
             // The rename puts a new inode under the old name. The contents are equal, so
             // comparing bytes alone would miss this change.
             std::filesystem::rename(copy, file);
         }},
        {"portal cut short", "client_portal.dat",
         [](const std::filesystem::path& file) { ASSERT_EQ(::truncate(file.c_str(), 3072), 0); }},
    };
    for (const auto& c : cases) {
        // The lock is on a different directory in each case: the output itself when it exists, its
        // parent when it does not.
        for (const bool out_exists : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (out_exists ? ", existing output" : ", new output"));
            // A fresh workspace for each run, because the change spoils the archives.
            const Workspace ws(clean_set());
            if (out_exists) {
                std::filesystem::create_directory(ws.out);
            }
            const auto log = ws.scratch.path() / "tool.log";
            // Taken before the tool starts; otherwise the bake could finish before the input is
            // changed.
            DirectoryLock held(out_exists ? ws.out : ws.scratch.path());
            RunningChild tool = start_tool(ws.bake_args(), log);
            // The message shows the tool has reached the lock and so has already read its inputs.
            // Changing a file earlier could lead to a different error.
            ASSERT_TRUE(
                wait_for_text(log, "waiting for another bake into '" + ws.out.string() + "'"))
                << read_text(log);
            c.change(ws.dats / c.file);
            // This must come before finish(), which waits for a child that is itself waiting for
            // this lock.
            held.release();
            const int status = tool.finish().wait_status;
            const std::string err = ws.by_name(read_text(log));
            EXPECT_TRUE(exited_with(status, 1)) << status << ": " << err;
            EXPECT_NE(
                err.find(std::string("error: ") + c.file + " changed while it was being read"),
                std::string::npos)
                << err;
            EXPECT_NE(err.find("no sidecar was written"), std::string::npos) << err;
            EXPECT_FALSE(std::filesystem::exists(ws.out / "bake-source.sha256"));
            // A failed bake neither creates a missing output directory nor removes an existing
            // one.
            EXPECT_EQ(std::filesystem::exists(ws.out), out_exists);
            EXPECT_FALSE(has_temporary(list_dir(ws.out)));
            EXPECT_FALSE(has_temporary(list_dir(ws.scratch.path())));
        }
    }
}

constexpr std::uint16_t kManyLandblocks = 200;

// An input set whose scenery differs from the other variant's in every file.
DatSet variant_set(unsigned variant) {
    // Landblocks run from 0x0100 to 0x01C7. Height indices shift by one between variants and wrap
    // at 256: i = 199, k = 80, variant 1 gives 280, stored as 24.
    std::vector<BuildRecord> cell;
    for (std::uint16_t i = 0; i < kManyLandblocks; ++i) {
        const auto landblock = static_cast<std::uint16_t>(0x0100 + i);
        cell.push_back(
            {landblock_id(landblock), landblock_payload(landblock, {}, [i, variant](std::size_t k) {
                 return static_cast<std::uint8_t>(i + k + variant);
             })});
    }
    HeightValues heights{};
    for (std::size_t h = 0; h < heights.size(); ++h) {
        // The steps are 1.5 and 2.5, so index 10 means 15 in one set and 25 in the other.
        heights[h] = static_cast<float>(h) * (1.5F + static_cast<float>(variant));
    }
    return DatSet{build_dat({{kRegion, region_payload(heights)}}), build_dat(std::move(cell)),
                  build_dat({})};
}

// Two input sets, and what a whole bake of each writes: the expected output directory.
class TwoSets {
  public:
    // Each set is baked alone, with no contention, and its snapshot kept. Failures throw because
    // the fatal gtest assertions cannot be used in a constructor.
    explicit TwoSets(const std::filesystem::path& scratch) {
        for (unsigned variant = 0; variant < 2; ++variant) {
            dats_[variant] = scratch / ("dat" + std::to_string(variant));
            std::filesystem::create_directory(dats_[variant]);
            variant_set(variant).write(dats_[variant]);
            const auto reference = scratch / ("reference" + std::to_string(variant));
            const ToolRun run = run_tool(args(variant, reference));
            if (run.exit_code != 0) {
                throw std::runtime_error("reference bake failed: " + run.err);
            }
            expected_[variant] = snapshot(reference);
            std::filesystem::remove_all(reference);
        }
    }

    std::vector<std::string> args(unsigned variant, const std::filesystem::path& out) const {
        return {"--dat-dir", dats_[variant].string(), "--landblocks", "all", "--out", out.string()};
    }

    // Which set `out` holds whole, with its sidecar; nothing when it holds a mix or a part.
    std::optional<unsigned> whole_set_in(const std::filesystem::path& out) const {
        const Snapshot found = snapshot(out);
        for (unsigned variant = 0; variant < 2; ++variant) {
            // The whole snapshot must be equal, so a missing file, a stray one or one from the
            // other set rules the variant out.
            if (found == expected_[variant]) {
                return variant;
            }
        }
        return std::nullopt;
    }

    std::size_t files() const { return expected_[0].size(); }

  private:
    std::array<std::filesystem::path, 2> dats_;
    std::array<Snapshot, 2> expected_;
};

TEST(ScaleTool, ConcurrentBakesIntoOneOutputLeaveOneInputSetWhole) {
    const foundation::TempDir scratch = testsupport::make_temp_dir("terrakiln-test");
    const TwoSets sets(scratch.path());
    // One scenery file for each landblock and the sidecar, 201 in all. A short reference would
    // weaken every later comparison.
    ASSERT_EQ(sets.files(), kManyLandblocks + 1U);
    const auto base = scratch.path() / "base";
    const auto out = base / "out";
    for (int round = 0; round < 16; ++round) {
        // Rounds 0 to 3 cover both output states with each set started first, and the pattern
        // repeats four times.
        const bool out_exists = round % 2 == 0;
        SCOPED_TRACE("round " + std::to_string(round) +
                     (out_exists ? ", existing output" : ", new output"));
        std::filesystem::remove_all(base);
        std::filesystem::create_directories(out_exists ? out : base);
        const auto log0 = scratch.path() / "tool0.log";
        const auto log1 = scratch.path() / "tool1.log";
        RunningChild first = start_tool(sets.args(round % 4 < 2 ? 0 : 1, out), log0);
        RunningChild second = start_tool(sets.args(round % 4 < 2 ? 1 : 0, out), log1);
        const int status0 = first.finish().wait_status;
        const int status1 = second.finish().wait_status;
        // Both bakes must succeed: the one that finds the lock taken has to wait, not give up.
        // Which set ends up in the output is left open.
        ASSERT_TRUE(exited_with(status0, 0)) << read_text(log0);
        ASSERT_TRUE(exited_with(status1, 0)) << read_text(log1);
        ASSERT_TRUE(sets.whole_set_in(out).has_value())
            << "the output mixes the two input sets or lacks files";
        // A staging directory left beside the output would show up here.
        EXPECT_EQ(list_dir(base), std::vector<std::string>{"out"});
    }
}

TEST(ScaleTool, ACompleteBakeAfterKilledOnesLeavesNothingButTheOutputDirectory) {
    const foundation::TempDir scratch = testsupport::make_temp_dir("terrakiln-test");
    const TwoSets sets(scratch.path());
    const auto base = scratch.path() / "base";
    const auto out = base / "out";
    const auto log = scratch.path() / "tool.log";
    // The seed is put in the failure trace so that the same delays can be drawn again.
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("kill delays from seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delay_us(0, 60000);
    for (int round = 0; round < 12; ++round) {
        const bool out_exists = round % 2 == 0;
        SCOPED_TRACE("round " + std::to_string(round) +
                     (out_exists ? ", existing output" : ", new output"));
        std::filesystem::remove_all(base);
        std::filesystem::create_directories(out_exists ? out : base);
        // Killed bakes, one after another, at random moments.
        for (int killed = 0; killed < 3; ++killed) {
            // The killed bakes use sets 0, 1 and 0, so the final bake of set 1 meets leftovers of
            // both.
            RunningChild tool = start_tool(sets.args(static_cast<unsigned>(killed % 2), out), log);
            std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
            tool.send(SIGKILL);
            // Waiting for the child here means it is gone before the next bake starts. Its status
            // is ignored, since it may have finished before the signal.
            tool.finish();
        }
        const ToolRun run = run_tool(sets.args(1, out));
        ASSERT_EQ(run.exit_code, 0) << run.err;
        // It must be set 1 exactly, even if a killed bake had already put files of set 0 in place.
        EXPECT_EQ(sets.whole_set_in(out), 1U);
        EXPECT_EQ(list_dir(base), std::vector<std::string>{"out"});
    }
}

TEST(ScaleTool, OnlyTheToolsOwnLeftoversAreRemoved) {
    const Workspace ws(clean_set());
    const auto base = ws.scratch.path();
    std::filesystem::create_directory(ws.out);
    const auto plant_dir = [](const std::filesystem::path& dir,
                              const std::vector<std::string>& files) {
        std::filesystem::create_directory(dir);
        for (const std::string& file : files) {
            write_text(dir / file, "x");
        }
    };
    // Left by killed bakes: temporaries in the output, a staging directory beside it.
    write_text(ws.out / ".0xA9B4.scenery.jsonl.tmp-4242-0", "torn");
    write_text(ws.out / ".0x0001.scenery.jsonl.tmp-4242-7", "torn");
    write_text(ws.out / ".bake-source.sha256.tmp-4242-8", "torn");
    plant_dir(base / ".out.tmp-4242-1", {"0x0001.scenery.jsonl", "bake-source.sha256"});
    // Anything else stays, however alike its name.
    const std::vector<std::string> kept_in_out = {
        ".notes.txt.tmp-1-2", ".0xA9B4.scenery.jsonl.tmp-1-x", ".0xa9b4.scenery.jsonl.tmp-1-2",
        "0xA9B4.scenery.jsonl.tmp-1-2", ".bake-source.sha256.tmp-1"};
    // Each name misses the tool's pattern in one way: an unrelated base name, a letter for the
    // last number, lower-case hex digits, no leading dot, or only one number.
    for (const std::string& name : kept_in_out) {
        write_text(ws.out / name, "mine");
    }
    // The name fits a sidecar temporary, but it is a directory, so it stays.
    plant_dir(ws.out / ".bake-source.sha256.tmp-1-3", {"mine"});
    write_text(base / ".out.tmp-1-2", "a file, not a staging directory");
    plant_dir(base / ".other.tmp-1-2", {"0x0001.scenery.jsonl"});
    // A staging name with a foreign file inside: the scenery file is removed, while mine.txt and
    // the directory holding it stay.
    plant_dir(base / ".out.tmp-5-6", {"0x0001.scenery.jsonl", "mine.txt"});

    const ToolRun run = run_tool(ws.bake_args());
    ASSERT_EQ(run.exit_code, 0) << run.err;
    std::vector<std::string> expected_out = kept_in_out;
    expected_out.insert(expected_out.end(), {".bake-source.sha256.tmp-1-3", "0xA9B4.scenery.jsonl",
                                             "bake-source.sha256"});
    // The names are compared in order, so the added ones must be sorted in among the kept ones.
    std::sort(expected_out.begin(), expected_out.end());
    EXPECT_EQ(list_dir(ws.out), expected_out);
    EXPECT_EQ(list_dir(base), (std::vector<std::string>{".other.tmp-1-2", ".out.tmp-1-2",
                                                        ".out.tmp-5-6", "dat", "out"}));
    EXPECT_EQ(list_dir(base / ".out.tmp-5-6"), std::vector<std::string>{"mine.txt"});
    EXPECT_EQ(list_dir(base / ".other.tmp-1-2"), std::vector<std::string>{"0x0001.scenery.jsonl"});
}

}  // namespace
}  // namespace terrakiln::testing
