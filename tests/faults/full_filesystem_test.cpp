// The suite's DAT directory on a file system that takes no more data: each test must stop with
// the DAT writer's phrase and the system's error, the suite must report it and exit 101, and the
// workspaces must still be removed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/errno_text.hpp"
#include "tests/faults/private_tmp.hpp"
#include "tests/faults/suite_process.hpp"
#include "tests/suite_test_names.hpp"

namespace faults {
namespace {

namespace fs = std::filesystem;

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

void expect_both_tests_stopped_by(const SuiteOutcome& run, const std::string& message) {
    EXPECT_TRUE(run.exited_with(101)) << run.how_it_ended() << "\n" << run.output;
    EXPECT_EQ(count_of(run.output, message), 2U) << run.output;
    for (const char* test : {suite_test_names::accept_test, suite_test_names::reject_test}) {
        EXPECT_NE(run.output.find("test " + std::string(test) + " ... FAILED\n"), std::string::npos)
            << run.output;
    }
    EXPECT_NE(run.output.find("test result: FAILED. 0 passed; 2 failed; "), std::string::npos)
        << run.output;
}

SuiteLaunch suite_with_tmpdir(const fs::path& tmpdir) {
    // A sound tool: the only fault in these runs is the file system's.
    return {.program = SUITE_WITH_FAULT_TOOL,
            .args = {},
            .env = {{"FAULT_TOOL_CASE", "good"}, {"TMPDIR", tmpdir.native()}},
            .unset = {"TESTRUN_TEST_THREADS", "TESTRUN_NOCAPTURE"},
            .file_size_limit = std::nullopt};
}

// A small tmpfs mounted for one test, detached when released.
class TmpfsMount {
  public:
    // Returns the mount error, 0 when mounted.
    int mount_at(const fs::path& dir) {
        if (::mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") != 0) {
            return errno;
        }
        dir_ = dir;
        return 0;
    }
    TmpfsMount() = default;
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;
    ~TmpfsMount() {
        if (!dir_.empty()) {
            ::umount2(dir_.c_str(), MNT_DETACH);
        }
    }

  private:
    fs::path dir_;
};

// Writes into `path` until the file system refuses more; returns that refusal's errno.
int fill(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return errno;
    }
    const std::vector<char> block(4096, 'x');
    int error = 0;
    while (error == 0) {
        if (::write(fd, block.data(), block.size()) < 0 && errno != EINTR) {
            error = errno;
        }
    }
    ::close(fd);
    return error;
}

TEST(FullFilesystem, DatDirOnAFullTmpfsStopsEachTestWithWriteDat) {
    const PrivateTmp outer;
    const fs::path mount_point = outer.path() / "mnt";
    fs::create_directory(mount_point);
    TmpfsMount tmpfs;
    if (const int error = tmpfs.mount_at(mount_point); error != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs here: " << foundation::errno_text(error);
    }
    // The suite's TMPDIR is made before the file system is filled; the filler stays beside it.
    const fs::path tmpdir = mount_point / "tmp";
    fs::create_directory(tmpdir);
    ASSERT_EQ(fill(mount_point / "filler"), ENOSPC);

    const SuiteOutcome run = run_suite(suite_with_tmpdir(tmpdir));
    expect_both_tests_stopped_by(run, "write dat: No space left on device\n");
    EXPECT_TRUE(fs::is_empty(tmpdir)) << "a workspace was left behind";
}

TEST(FullFilesystem, FileSizeLimitStopsEachTestWithWriteDat) {
    const PrivateTmp tmp;
    SuiteLaunch launch = suite_with_tmpdir(tmp.path());
    // Below the smallest DAT image (3072 bytes), so the first write of each test hits it.
    launch.file_size_limit = 1024;
    const SuiteOutcome run = run_suite(launch);
    expect_both_tests_stopped_by(run, "write dat: File too large\n");
    EXPECT_EQ(tmp.leftovers(), "");
}

}  // namespace
}  // namespace faults
