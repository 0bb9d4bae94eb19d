// The settings generated for this program (harness/CMakeLists.txt) hold bytes that a plain
// C++ literal would turn into others or refuse: quotes, backslashes, escapes that look like
// escapes, a tab, a newline, a control byte, UTF-8 and a byte that is no UTF-8.
#include "terrakiln_preflight/harness/tool_settings.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace terrakiln_preflight {
namespace {

TEST(ToolSettings, PathAndLauncherKeepEveryByte) {
    EXPECT_EQ(bake_tool_path(),
              "/odd dir/\"quoted\" \ttab\nline ?\?=trigraph \\x41 \\101 \xc3\xa9\xff/terrakiln");
    const std::vector<std::string> launcher{"say \"hi\"", "back\\slash\x01", "", ">"};
    EXPECT_EQ(bake_tool_launcher(), launcher);
}

TEST(ToolSettings, LimitsAtTheirHighestComeThroughWhole) {
    EXPECT_EQ(bake_tool_run_limit(), std::chrono::seconds(31536000));
    EXPECT_EQ(bake_tool_output_limit(), std::size_t{1} << 40U);
}

TEST(ToolSettings, BesideTheSuiteIsInThisProgramsDirectory) {
    const std::string path = tool_path_beside_suite("terrakiln");
    EXPECT_TRUE(path.ends_with("/harness/terrakiln")) << path;
    EXPECT_EQ(path.front(), '/') << path;
}

}  // namespace
}  // namespace terrakiln_preflight
