// What a write confinement handles at each Landlock ABI, bit for bit as the kernel numbers its
// rights, what the writable directory is granted of it, and the kernel's own word on whether a
// descriptor is a ruleset.
#include "foundation/landlock.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstdint>

namespace foundation {
namespace {

// The kernel's bits: write 1, remove dir 4, remove file 5, make char 6, dir 7, reg 8, sock 9,
// fifo 10, block 11, sym 12; refer 13 (ABI 2), truncate 14 (3), ioctl dev 15 (5), resolve unix
// 16 (9). Net: bind 0, connect 1 (4). Scopes: abstract unix 0, signal 1 (6).
constexpr std::uint64_t abi1_fs = 0x1ff2;

TEST(WriteConfinement, HandlesEveryRightTheAbiKnowsThatChangesAnything) {
    const struct {
        int abi;
        std::uint64_t fs;
        std::uint64_t net;
        std::uint64_t scoped;
    } cases[] = {
        {0, 0, 0, 0},
        {1, abi1_fs, 0, 0},
        {2, abi1_fs | 1U << 13, 0, 0},
        {3, abi1_fs | 3U << 13, 0, 0},
        {4, abi1_fs | 3U << 13, 3, 0},
        {5, abi1_fs | 7U << 13, 3, 0},
        {6, abi1_fs | 7U << 13, 3, 3},
        {8, abi1_fs | 7U << 13, 3, 3},
        {9, abi1_fs | 15U << 13, 3, 3},
        {landlock_known_abi, abi1_fs | 15U << 13, 3, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.abi);
        const LandlockRights rights = write_confinement_rights(c.abi);
        EXPECT_EQ(rights.fs, c.fs);
        EXPECT_EQ(rights.net, c.net);
        EXPECT_EQ(rights.scoped, c.scoped);
    }
}

TEST(WriteConfinement, GrantsTheWritableDirectoryAllButMakingDeviceNodes) {
    const std::uint64_t device_nodes = 1U << 6 | 1U << 11;
    const std::uint64_t handled = write_confinement_rights(landlock_known_abi).fs;
    EXPECT_EQ(granted_rights(handled), handled & ~device_nodes);
}

TEST(LandlockRulesetCheck, OnlyARulesetTheKernelMadeIsOne) {
    const UniqueFd null(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    EXPECT_FALSE(is_landlock_ruleset(null.get()));
    EXPECT_FALSE(is_landlock_ruleset(-1));
    const LandlockAbi abi = landlock_abi();
    if (abi.error != 0) {
        GTEST_SKIP() << "this kernel offers no Landlock (errno " << abi.error << ")";
    }
    const UniqueFd dir(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    const UniqueFd file(::open("/dev/null", O_PATH | O_CLOEXEC));
    const LandlockRuleset made =
        make_landlock_ruleset(write_confinement_rights(1), dir.get(), file.get());
    ASSERT_EQ(made.step, LandlockStep::none) << made.error;
    EXPECT_TRUE(is_landlock_ruleset(made.fd.get()));
}

}  // namespace
}  // namespace foundation
