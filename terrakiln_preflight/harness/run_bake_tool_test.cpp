/*
 * Runs the spy tool through run_bake_tool and compares the argument vector it echoes, tool path
 * first, with the expected one.
 */
#include "terrakiln_preflight/harness/run_bake_tool.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "terrakiln_preflight/harness/testing/spy_report.hpp"
#include "terrakiln_preflight/harness/tool_settings.hpp"

namespace terrakiln_preflight {
namespace {

// This test executable's tool path names the spy tool, which echoes its argument vector.
TEST(RunBakeTool, PassesTheSixContractArgumentsWithRawPathBytes) {
    // The bytes 0xff, 0xfe and 0xe9 are not valid UTF-8 here and the space would split an unquoted
    // shell word, so decoding or word splitting would show in the echo.
    const std::filesystem::path dat_dir = "/nonexistent/work\xff\xfe space/dat_dir";
    const std::filesystem::path out_dir = "relative/o\xe9ut";
    const CapturedRun run = run_bake_tool(dat_dir, out_dir);
    ASSERT_EQ(run.status, 0) << run.stderr;
    EXPECT_EQ(run.stdout, testing::expected_spy_args({std::string(bake_tool_path()), "--dat-dir",
                                                      dat_dir.native(), "--landblocks", "0xA9B4",
                                                      "--out", out_dir.native()}));
}

}  // namespace
}  // namespace terrakiln_preflight
