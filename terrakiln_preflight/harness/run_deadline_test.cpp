#include "terrakiln_preflight/harness/run_deadline.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string_view>

#include "foundation/temp_dir.hpp"
#include "terrakiln_preflight/harness/launch.hpp"
#include "terrakiln_preflight/harness/testing/write_file.hpp"
#include "testrun/fail.hpp"
#include "testsupport/temp_dir.hpp"

namespace terrakiln_preflight {
namespace {

using Clock = foundation::Clock;
using std::chrono::seconds;

// Limits whose sum with the clock, taken in nanoseconds, would wrap: past what nanoseconds
// count in 64 bits (about 292 years), and the largest the type holds.
constexpr std::int64_t nanosecond_range_seconds =
    std::numeric_limits<std::int64_t>::max() / 1'000'000'000;
const seconds too_long_limits[] = {
    seconds(nanosecond_range_seconds + 1),
    seconds(std::int64_t{1} << 40U),
    seconds::max(),
};

TEST(RunDeadline, ZeroIsNoLimitAndAnOrdinaryLimitIsAddedToTheStart) {
    const Clock::time_point now = Clock::now();
    EXPECT_FALSE(run_deadline(now, seconds(0)).has_value());
    EXPECT_EQ(run_deadline(now, seconds(600)), now + seconds(600));
    EXPECT_EQ(run_deadline(now, seconds(31536000)), now + seconds(31536000));
}

TEST(RunDeadline, ALimitBeyondTheClocksRangeSaturatesAtItsEnd) {
    const Clock::time_point now = Clock::now();
    for (const seconds limit : too_long_limits) {
        SCOPED_TRACE(limit.count());
        EXPECT_EQ(run_deadline(now, limit), Clock::time_point::max());
    }
    // The last whole second that still fits is added as it is.
    const auto fits =
        std::chrono::duration_cast<seconds>(Clock::time_point::max() - now) - seconds(1);
    EXPECT_EQ(run_deadline(now, fits), now + fits);
}

// The whole run with such a limit: the tool runs to its end, never "past the run limit".
TEST(RunDeadline, ARunUnderAnOverlongLimitFinishesNormally) {
    const foundation::TempDir dir = testsupport::make_temp_dir("run-deadline-test");
    const std::filesystem::path tool = dir.path() / "tool";
    testing::write_file(tool, "#!/bin/sh\nsleep 0.1; printf done\n", 0755);
    for (const seconds limit : too_long_limits) {
        SCOPED_TRACE(limit.count());
        try {
            const CapturedRun run = run_tool(tool, {}, RunBounds{.limit = limit});
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(run.stdout, "done");
        } catch (const testrun::TestFailure& failure) {
            ADD_FAILURE() << failure.message();
        }
    }
}

}  // namespace
}  // namespace terrakiln_preflight
