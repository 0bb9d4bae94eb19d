// What the runner reads from the system: its own arguments and the processors it may use.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "testrun/run.hpp"
#include "testrun/src/command_line.hpp"
#include "testrun/src/processors.hpp"

namespace testrun {
namespace {

namespace fs = std::filesystem;

// The kernel ends each argument with a NUL byte, so reading up to NUL splits them: `prog\0-q\0`
// gives `prog` and `-q`. Empty arguments are kept, and the last NUL adds no extra element. This
// serves as an independent reading to compare the runner's own sources with.
std::vector<std::string> proc_cmdline() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> args;
    for (std::string arg; std::getline(in, arg, '\0');) {
        args.push_back(arg);
    }
    return args;
}

TEST(CommandLineSource, TheStartUpHookHasTheArgumentsTheKernelHas) {
    const auto from_hook = detail::startup_arguments();
    // Must be a fatal check, since the optional is dereferenced right after it.
    ASSERT_TRUE(from_hook) << "the start-up hook did not run";
    EXPECT_EQ(*from_hook, proc_cmdline());
    // Ties the test to the name of its own executable; renaming that target means changing this
    // suffix.
    EXPECT_TRUE(from_hook->front().ends_with("testrun_tests")) << from_hook->front();
    const auto chosen = detail::own_command_line();
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen.value(), *from_hook);
    // The fallback, for a start-up that ran no hook, reads the same.
    const auto from_proc = detail::arguments_from_proc();
    ASSERT_TRUE(from_proc) << from_proc.error();
    EXPECT_EQ(from_proc.value(), *from_hook);
}

TEST(Processors, CpuMaxText) {
    struct CpuMax {
        std::string_view text;
        std::optional<std::size_t> cpus;
    };
    // The text is a quota followed by a period, and the quotient is rounded up: 150000 / 100000 is
    // 1.5 and gives 2, while 1000 / 100000 still gives 1. `max`, a zero period, a missing field, a
    // negative quota and text that is not a number all mean no limit. The final newline is
    // optional.
    const std::array cases{
        CpuMax{"max 100000\n", std::nullopt},
        CpuMax{"200000 100000\n", 2},
        CpuMax{"150000 100000", 2},
        CpuMax{"50000 100000\n", 1},
        CpuMax{"1000 100000\n", 1},
        CpuMax{"100000 0\n", std::nullopt},
        CpuMax{"", std::nullopt},
        CpuMax{"200000\n", std::nullopt},
        CpuMax{"x 100000\n", std::nullopt},
        CpuMax{"-100000 100000\n", std::nullopt},
    };
    for (const CpuMax& cpu_max : cases) {
        EXPECT_EQ(detail::cpu_max_limit(cpu_max.text), cpu_max.cpus) << cpu_max.text;
    }
}

// Builds a small imitation of the cgroup files in a temporary directory: `cgroup` plays the
// process's membership file and `root` the top of the hierarchy. The results therefore do not
// depend on the machine.
class CgroupTree : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = fs::temp_directory_path() / "testrun-cgroup-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        fs::create_directories(dir_ / "root" / "outer" / "inner");
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    // The temporary stream is closed at the end of the statement, so the next `limit()` sees the
    // text. Opening truncates, so writing a path again replaces its content. The parent directory
    // must already exist.
    void write(const fs::path& path, std::string_view text) const {
        std::ofstream(dir_ / path, std::ios::binary) << text;
    }
    std::optional<std::size_t> limit() const {
        return detail::cgroup_cpu_limit(dir_ / "cgroup", dir_ / "root");
    }
    fs::path dir_;
};

TEST_F(CgroupTree, TheTightestLimitOnTheWayUpCounts) {
    // The `0::` line names the group to follow, and the `memory` line is passed over. From there
    // the limits go from none, to 3 from the parent, still 3 when the child allows 4, and 2 once
    // the child's 1.5 is rounded up.
    write("cgroup", "12:memory:/elsewhere\n0::/outer/inner\n");
    EXPECT_EQ(limit(), std::nullopt) << "no cpu.max anywhere";
    write("root/outer/inner/cpu.max", "max 100000\n");
    EXPECT_EQ(limit(), std::nullopt);
    write("root/outer/cpu.max", "300000 100000\n");
    EXPECT_EQ(limit(), 3U);
    write("root/outer/inner/cpu.max", "400000 100000\n");
    EXPECT_EQ(limit(), 3U) << "the parent's quota applies to the child";
    write("root/outer/inner/cpu.max", "150000 100000\n");
    EXPECT_EQ(limit(), 2U);
}

TEST_F(CgroupTree, WithoutAUnifiedHierarchyThereIsNoLimit) {
    // A quota of one processor is in place from the start, so the first expectation shows that it
    // is ignored while the membership file has no `0::` line.
    write("root/cpu.max", "100000 100000\n");
    write("cgroup", "4:cpu,cpuacct:/\n");
    EXPECT_EQ(limit(), std::nullopt);
    write("cgroup", "0::/\n");
    EXPECT_EQ(limit(), 1U) << "a namespaced process sees its own cgroup as the root";
    EXPECT_EQ(detail::cgroup_cpu_limit(dir_ / "missing", dir_ / "root"), std::nullopt);
}

TEST(Processors, AffinityLoweredToTheQuota) {
    // The smaller of the two known values wins, a single known value is used as it is, and with
    // neither the answer is 1.
    EXPECT_EQ(detail::usable_processors(8, 2), 2U);
    EXPECT_EQ(detail::usable_processors(2, 8), 2U);
    EXPECT_EQ(detail::usable_processors(4, std::nullopt), 4U);
    EXPECT_EQ(detail::usable_processors(std::nullopt, 3), 3U);
    EXPECT_EQ(detail::usable_processors(std::nullopt, std::nullopt), 1U);

    const auto affinity = detail::affinity_count();
    ASSERT_TRUE(affinity);
    EXPECT_GE(*affinity, 1U);
    // `hardware_concurrency` may return 0 when the count is unknown, so the bound is raised to at
    // least 1.
    EXPECT_LE(*affinity, std::max(1U, std::thread::hardware_concurrency()));
    // Not an equality, because a cgroup quota on the machine may lower the count below the
    // affinity.
    EXPECT_LE(processor_count(), *affinity);
}

}  // namespace
}  // namespace testrun
