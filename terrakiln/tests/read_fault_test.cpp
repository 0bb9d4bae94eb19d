// Faults met by the archives' read, through its seams: a device that fails under a bake is a
// pre-flight refusal naming the I/O error, and an input replaced while verify hashes it is a
// changed input, not a match.

#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>

#include "terrakiln/src/archive_set.hpp"
#include "terrakiln/src/bake.hpp"
#include "terrakiln/src/verify.hpp"
#include "terrakiln/tests/dat_builder.hpp"
#include "terrakiln/tests/read_seams.hpp"
#include "testsupport/temp_dir.hpp"

namespace terrakiln {
namespace {

using testing::SeamsSet;

// A pread whose device fails for the cell archive only.
ssize_t cell_fails_with_eio(int fd, void* into, std::size_t count, off_t offset) {
    std::error_code error;
    const auto target = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
    if (!error && target.filename() == kArchiveNames[kCell]) {
        errno = EIO;
        return -1;
    }
    return ::pread(fd, into, count, offset);
}

struct Bench {
    foundation::TempDir scratch = testsupport::make_temp_dir("terrakiln-test");
    BakeOptions options{scratch.path() / "dat", {false, {0xA9B4}}, scratch.path() / "out"};

    Bench() {
        std::filesystem::create_directory(options.dat_dir);
        testing::clean_set().write(options.dat_dir);
    }
    std::string shown(const char* name) const { return shown_input(options.dat_dir, name); }
};

TEST(ReadFault, ADeviceErrorUnderTheBakeIsARefusalNamingTheIoErrorNotAChangedInput) {
    const Bench bench;
    const SeamsSet seams([](ReadSeams& set) { set.pread = cell_fails_with_eio; });
    const std::string expected =
        "error: " + bench.shown(kArchiveNames[kCell]) + ": cannot be read: Input/output error";
    {
        const auto loaded = load_archives(bench.options.dat_dir);
        ASSERT_TRUE(loaded.ok()) << loaded.error().message;
        EXPECT_TRUE(check_inputs_not_replaced(loaded.value()).ok());
    }
    std::ostringstream diagnostics;
    EXPECT_EQ(bake(bench.options, diagnostics, false), ExitStatus::kPreflightRefused);
    EXPECT_EQ(diagnostics.str().substr(0, diagnostics.str().find('\n')), expected)
        << diagnostics.str();
    EXPECT_EQ(diagnostics.str().find(kChangedWhileRead), std::string::npos) << diagnostics.str();
    EXPECT_FALSE(std::filesystem::exists(bench.options.out_dir));
}

TEST(ReadFault, AnInputReplacedWhileVerifyHashesItIsAChangedInput) {
    const Bench bench;
    {
        std::ostringstream diagnostics;
        ASSERT_EQ(bake(bench.options, diagnostics, false), ExitStatus::kBaked) << diagnostics.str();
    }
    const auto local = bench.options.dat_dir / kArchiveNames[kLocal];
    // The same size, other bytes, under a new inode: the open descriptor still reads the bytes
    // the sidecar vouches for, which the file no longer holds.
    auto other = testing::clean_set().local;
    other.bytes[other.bytes.size() - 1] ^= std::byte{1};
    const auto staged = bench.scratch.path() / "replacement";
    other.write(staged);
    const SeamsSet seams([&](ReadSeams& set) {
        set.after_open = [&](const std::filesystem::path& path) {
            if (path.filename() == kArchiveNames[kLocal]) {
                std::filesystem::rename(staged, local);
            }
        };
    });
    std::ostringstream report;
    std::ostringstream diagnostics;
    EXPECT_EQ(verify(bench.options, report, diagnostics, false), ExitStatus::kMismatch);
    EXPECT_EQ(report.str(), "");
    EXPECT_EQ(diagnostics.str().substr(0, diagnostics.str().find('\n')),
              "error: " + bench.shown(kArchiveNames[kLocal]) + ": " + kChangedWhileRead)
        << diagnostics.str();
}

}  // namespace
}  // namespace terrakiln
