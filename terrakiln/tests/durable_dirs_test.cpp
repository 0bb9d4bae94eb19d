#include "terrakiln/src/durable_dirs.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "terrakiln/tests/fsync_record.hpp"
#include "testsupport/temp_dir.hpp"

namespace terrakiln {
namespace {

// A new directory's entry lives in the directory that holds it: that one is synced, once per
// directory made, outermost first, and nothing else is.
TEST(DurableDirectories, SyncsTheParentOfEachDirectoryItMakes) {
    const foundation::TempDir scratch = testsupport::make_temp_dir("terrakiln-test");
    const std::filesystem::path root = std::filesystem::canonical(scratch.path());
    std::filesystem::create_directory(root / "there");
    const struct {
        std::string given;
        std::vector<std::string> synced;  // relative to the root; "." is the root
    } cases[] = {
        {"there", {}},
        {"there/h", {"there"}},
        {"a/b/c", {".", "a", "a/b"}},
        {"d/e/", {".", "d"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        std::vector<std::filesystem::path> expected;
        for (const std::string& dir : c.synced) {
            expected.push_back(dir == "." ? root : root / dir);
        }
        const testing::FsyncRecord record;
        const Status made = create_directories_durably(root / c.given);
        ASSERT_TRUE(made.ok()) << made.error().message;
        EXPECT_EQ(record.synced(), expected);
    }
}

}  // namespace
}  // namespace terrakiln
