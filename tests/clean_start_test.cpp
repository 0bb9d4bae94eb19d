// The whole suite started the way a build tool or a CI agent starts it: with descriptors it
// does not know about left open without close-on-exec, a blocked signal and an ignored one. The
// tool must still start with only its three standard descriptors and an empty signal mask.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/temp_dir.hpp"
#include "tests/suite_test_names.hpp"
#include "testsupport/signal_set.hpp"
#include "testsupport/temp_dir.hpp"

extern char** environ;  // NOLINT(readability-redundant-declaration): POSIX declares it nowhere

namespace clean_start {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Starts the suite the way a build tool or CI agent may: descriptors 5 and 9 open without
// close-on-exec, SIGUSR1 blocked and SIGUSR2 ignored (as under nohup). Gives its wait status.
int start_suite_with_handed_on_state(std::vector<std::string> env) {
    std::string program = SUITE_WITH_SPY_TOOL;
    std::string exact = "--exact";
    std::string test = suite_test_names::reject_test;
    std::vector<char*> argv{program.data(), exact.data(), test.data(), nullptr};
    for (char** entry = environ; *entry != nullptr; ++entry) {
        env.emplace_back(*entry);
    }
    std::vector<char*> envp;
    envp.reserve(env.size() + 1);
    for (std::string& entry : env) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Async-signal-safe calls only: this process may have threads.
        const int null = ::open("/dev/null", O_RDWR);
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGUSR1);
        if (null < 0 || ::dup2(null, 5) < 0 || ::dup2(null, 9) < 0 || ::dup2(null, 1) < 0 ||
            ::dup2(null, 2) < 0 || ::sigprocmask(SIG_BLOCK, &blocked, nullptr) != 0 ||
            ::signal(SIGUSR2, SIG_IGN) == SIG_ERR) {
            ::_exit(126);
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    int status = -1;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

TEST(CleanStart, TheToolGetsOnlyItsStandardDescriptorsAndAnEmptyMaskWhateverTheSuiteInherited) {
    const foundation::TempDir dir = testsupport::make_temp_dir("clean-start");
    const fs::path record = dir.path() / "record";
    const fs::path tmp = dir.path() / "tmp";
    fs::create_directory(record);
    fs::create_directory(tmp);
    const int status = start_suite_with_handed_on_state(
        {"SPY_RECORD_DIR=" + record.native(), "TMPDIR=" + tmp.native()});
    // The spy exits 0, which the rejection test holds against it.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 101) << "wait status " << status;

    EXPECT_EQ(read_file(record / "fds"), "0\n1\n2\n");
    EXPECT_EQ(read_file(record / "sigblk"), testsupport::status_signal_set({}));
    // SIGUSR2 stays ignored, as under nohup; SIGPIPE, which the suite ignores, does not. Signals
    // 32 and 33 (glibc's own, below SIGRTMIN) are left ignored by glibc's posix_spawn.
    EXPECT_EQ(read_file(record / "sigign"), testsupport::status_signal_set({SIGUSR2, 32, 33}));
    EXPECT_EQ(read_file(record / "sigpipe"), "default");
}

}  // namespace
}  // namespace clean_start
