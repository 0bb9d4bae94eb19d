#include "terrakiln_preflight/harness/sidecar_read.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "foundation/temp_dir.hpp"
#include "terrakiln_preflight/harness/testing/write_file.hpp"
#include "testrun/fail.hpp"
#include "testsupport/temp_dir.hpp"

namespace terrakiln_preflight {
namespace {

namespace fs = std::filesystem;

// The failure read_sidecar stops with, or "read: " and what it read.
std::string outcome_of(const fs::path& path) {
    try {
        return "read: " + read_sidecar(path);
    } catch (const testrun::TestFailure& failure) {
        return failure.message();
    }
}

TEST(ReadSidecar, ReadsTextUpToTheLimitAndRefusesWhatItCannotHoldOrMustNotWaitOn) {
    const foundation::TempDir dir = testsupport::make_temp_dir("sidecar-read");
    const fs::path text = dir.path() / "text";
    testing::write_file(text, "a\tb\n\xC3\xA9\n", 0644);
    const fs::path at_limit = dir.path() / "at-limit";
    testing::write_file(at_limit, std::string(sidecar_limit_bytes, 'x'), 0644);
    const fs::path past_limit = dir.path() / "past-limit";
    testing::write_file(past_limit, std::string(sidecar_limit_bytes + 1, 'x'), 0644);
    // Sparse: refused by its size, never read (reading it would take minutes and 6 GiB).
    const fs::path huge = dir.path() / "huge";
    testing::write_file(huge, "", 0644);
    ASSERT_EQ(::truncate(huge.c_str(), off_t{6} << 30), 0);
    const fs::path invalid = dir.path() / "invalid";
    testing::write_file(invalid, "ok\n\xFF\n", 0644);
    // No writer: a blocking open or read would wait for ever.
    const fs::path fifo = dir.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path odd_name = dir.path() / "odd\xFFname";
    testing::write_file(odd_name, std::string(sidecar_limit_bytes + 1, 'x'), 0644);

    const std::string shown_dir = dir.path().string();
    const struct {
        fs::path path;
        std::string outcome;
    } cases[] = {
        {text, "read: a\tb\n\xC3\xA9\n"},
        {at_limit, "read: " + std::string(sidecar_limit_bytes, 'x')},
        {past_limit, "read sidecar: " + shown_dir +
                         "/past-limit is 1048577 bytes, more than the sidecar limit of 1048576 "
                         "bytes"},
        {huge, "read sidecar: " + shown_dir +
                   "/huge is 6442450944 bytes, more than the sidecar limit of 1048576 bytes"},
        {odd_name, "read sidecar: " + shown_dir +
                       "/odd\xEF\xBF\xBDname is 1048577 bytes, more than the sidecar limit of "
                       "1048576 bytes"},
        {invalid, "read sidecar: stream did not contain valid UTF-8"},
        {dir.path() / "missing", "read sidecar: No such file or directory"},
        {dir.path(), "read sidecar: Is a directory"},
        {fifo, "read sidecar: not a regular file but a FIFO"},
        {"/dev/zero", "read sidecar: not a regular file but a character device"},
    };
    for (const auto& c : cases) {
        const std::string outcome = outcome_of(c.path);
        // A whole sidecar of the limit is too long to print on a mismatch.
        EXPECT_TRUE(outcome == c.outcome) << c.path << ": " << outcome.substr(0, 200);
    }
}

std::string read_whole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A file longer than its size says is read to one byte past the limit and no further, and
// reported by what was read of it. /proc/kallsyms stands in for one that grew while read: a
// regular file of size 0 whose content runs to megabytes.
TEST(ReadSidecar, AFileLongerThanItsSizeIsReadToOnePastTheLimit) {
    if (read_whole("/proc/kallsyms").size() <= sidecar_limit_bytes) {
        GTEST_SKIP() << "/proc/kallsyms is too short here to show it";
    }
    EXPECT_EQ(outcome_of("/proc/kallsyms"),
              "read sidecar: /proc/kallsyms is 1048577 bytes, more than the sidecar limit of "
              "1048576 bytes");
}

// The failure is the caller's check: the report names the scenario's line, not this helper's.
TEST(ReadSidecar, AFailureIsPlacedAtTheCall) {
    const foundation::TempDir dir = testsupport::make_temp_dir("sidecar-read");
    const std::uint32_t line = __LINE__ + 2;
    try {
        read_sidecar(dir.path());
        ADD_FAILURE() << "a directory was read";
    } catch (const testrun::TestFailure& failure) {
        ASSERT_TRUE(failure.site().has_value());
        EXPECT_EQ(failure.site()->line, line);
        EXPECT_EQ(std::string(failure.site()->file),
                  "terrakiln_preflight/harness/sidecar_read_test.cpp");
    }
}

}  // namespace
}  // namespace terrakiln_preflight
