/*
 * Checks the lifetime of an owned temporary directory: creation under a prefix, removal at scope
 * exit, handover by move, adoption of an existing directory, and failure when the parent is
 * missing. The lifetime tests keep a plain copy of the path and ask the file system about it
 * later, when the owner is gone or holds something else.
 */
#include "foundation/temp_dir.hpp"
#include "testsupport/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace foundation {
namespace {

namespace fs = std::filesystem;

TEST(TempDir, IsCreatedEmptyUnderItsPrefixAndRemovedWithItsContents) {
    fs::path path;
    {
        const TempDir dir = testsupport::make_temp_dir("temp-dir-test");
        path = dir.path();
        EXPECT_TRUE(fs::is_directory(path));
        EXPECT_TRUE(fs::is_empty(path));
        EXPECT_EQ(path.parent_path(), TempDir::system_temp_directory());
        EXPECT_TRUE(path.filename().native().starts_with("temp-dir-test-"));
        fs::create_directories(path / "a" / "b");
        std::ofstream(path / "a" / "b" / "file") << "x";
    }
    EXPECT_FALSE(fs::exists(path));
}

TEST(TempDir, MovedFromOwnsNothingAndAssignmentReleasesTheOldDirectory) {
    TempDir first = testsupport::make_temp_dir("temp-dir-test");
    const fs::path first_path = first.path();
    std::optional<TempDir> second(std::move(first));
    // Using the moved-from owner is the point of the test.
    // NOLINTNEXTLINE(bugprone-use-after-move,clang-analyzer-cplusplus.Move)
    EXPECT_TRUE(first.path().empty());
    EXPECT_EQ(second->path(), first_path);
    TempDir third = testsupport::make_temp_dir("temp-dir-test");
    const fs::path third_path = third.path();
    // Here `third` must remove the directory it made itself and take over the one that began in
    // `first`.
    third = std::move(*second);
    EXPECT_FALSE(fs::exists(third_path));
    // The optional now holds a moved-from owner, so destroying it must leave `first_path` alone;
    // `third` owns that directory.
    second.reset();
    EXPECT_TRUE(fs::is_directory(first_path));
}

TEST(TempDir, OwnedDirectoryIsRemovedWithItsContentsLikeAMadeOne) {
    const TempDir parent = testsupport::make_temp_dir("temp-dir-test");
    // Placing the directory inside `parent` means it goes with the parent even if an assertion
    // fails.
    const fs::path made = parent.path() / "chosen-name";
    fs::create_directories(made / "inner");
    std::ofstream(made / "inner" / "file") << "x";
    {
        TempDir owned = TempDir::own(made);
        EXPECT_EQ(owned.path(), made);
        const TempDir moved = std::move(owned);
        EXPECT_TRUE(fs::is_directory(made)) << "a move hands the directory on, never removes it";
    }
    EXPECT_FALSE(fs::exists(made));
    EXPECT_TRUE(fs::is_directory(parent.path())) << "only the owned directory goes";
}

TEST(TempDir, MissingParentIsAnErrorValueOrAThrowNamingIt) {
    // The same failure has two forms: create_in returns the message as a string alternative, while
    // the helper throws it with "mkdtemp " in front.
    const auto created = TempDir::create_in("/nonexistent/parent", "x");
    ASSERT_TRUE(std::holds_alternative<std::string>(created));
    EXPECT_EQ(std::get<std::string>(created),
              "/nonexistent/parent/x-XXXXXX: No such file or directory");
    try {
        testsupport::make_temp_dir("x", "/nonexistent/parent");
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(),
                     "mkdtemp /nonexistent/parent/x-XXXXXX: No such file or directory");
    }
}

}  // namespace
}  // namespace foundation
