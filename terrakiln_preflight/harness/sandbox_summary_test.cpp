// The "sandbox" report property, whole, for kernels this suite sees through the ruleset call's
// seam: one whose Landlock is newer than any ABI known here is named with the ABI it is used as.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/landlock.hpp"
#include "terrakiln_preflight/harness/sandbox.hpp"

namespace terrakiln_preflight {
namespace {

// The version a stand-in kernel reports; its ruleset calls are never reached by the summary.
int reported_abi = 0;

long report_abi(const void* /*attr*/, std::size_t /*size*/, std::uint32_t /*flags*/) {
    errno = ENOSYS;
    return reported_abi > 0 ? reported_abi : -1;
}

class SandboxSummary : public ::testing::Test {
  protected:
    void SetUp() override { foundation::replace_landlock_create_ruleset(report_abi); }
    void TearDown() override { foundation::replace_landlock_create_ruleset(nullptr); }
};

TEST_F(SandboxSummary, AKernelNewerThanEveryKnownAbiIsNamedWithTheAbiItIsUsedAs) {
    constexpr int known = foundation::landlock_known_abi;
    reported_abi = known + 1;
    EXPECT_EQ(sandbox_summary(), "landlock ABI " + std::to_string(known + 1) + " (used as " +
                                     std::to_string(known) +
                                     "): " + sandbox_restrictions(known, sandbox_layers()));
}

TEST_F(SandboxSummary, AKernelAtAKnownAbiIsNamedByItAlone) {
    reported_abi = foundation::landlock_known_abi;
    EXPECT_EQ(sandbox_summary(), "landlock ABI " + std::to_string(reported_abi) + ": " +
                                     sandbox_restrictions(reported_abi, sandbox_layers()));
}

}  // namespace
}  // namespace terrakiln_preflight
