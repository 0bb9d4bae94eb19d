#include "terrakiln/src/durable_dirs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "terrakiln/src/bake.hpp"
#include "terrakiln/tests/dat_builder.hpp"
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

// A file is published by the rename that gives it its name in the output (into an existing
// output) or by the rename of the staging directory (a new one); before that rename its data
// must be durable, by its own fsync or by one syncfs of the directory it was written in, or a
// crash after the bake reports success can leave empty files that the sidecar vouches for.
TEST(DurableOutput, EachFileIsDurableBeforeTheRenameThatPublishesIt) {
    using Kind = testing::SyncEvent::Kind;
    const struct {
        const char* name;
        std::size_t landblocks;
        bool existing;
    } cases[] = {
        {"a small bake into an existing output", 2, true},
        {"a small bake into a new output", 2, false},
        {"a large bake into an existing output", 20, true},
        {"a large bake into a new output", 20, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const foundation::TempDir scratch = testsupport::make_temp_dir("terrakiln-test");
        const std::filesystem::path root = std::filesystem::canonical(scratch.path());
        std::vector<std::uint16_t> ids;
        for (std::size_t i = 0; i < c.landblocks; ++i) {
            ids.push_back(static_cast<std::uint16_t>(0x0101 + i));
        }
        testing::clean_set(ids).write(root);
        const std::filesystem::path out = root / "out";
        if (c.existing) {
            std::filesystem::create_directory(out);
        }
        BakeOptions options;
        options.dat_dir = root;
        options.landblocks.ids = ids;
        options.out_dir = out;
        std::ostringstream diagnostics;
        std::vector<testing::SyncEvent> events;
        {
            const testing::FsyncRecord record;
            ASSERT_EQ(bake(options, diagnostics, false), ExitStatus::kBaked) << diagnostics.str();
            events = record.events();
        }
        std::size_t files = 0;
        for (const auto& entry : std::filesystem::directory_iterator(out)) {
            const std::filesystem::path& published = entry.path();
            SCOPED_TRACE(published.string());
            ++files;
            const auto rename = std::find_if(events.begin(), events.end(), [&](const auto& e) {
                return e.kind == Kind::kRename && e.to == (c.existing ? published : out);
            });
            ASSERT_NE(rename, events.end()) << "no rename published it";
            // Where the file was written, under the name it had there.
            const std::filesystem::path written =
                c.existing ? rename->path : rename->path / published.filename();
            const bool durable = std::any_of(events.begin(), rename, [&](const auto& e) {
                return (e.kind == Kind::kFsync && e.path == written) ||
                       (e.kind == Kind::kSyncfs && e.path == written.parent_path());
            });
            EXPECT_TRUE(durable) << "renamed into place before its data was made durable";
        }
        EXPECT_EQ(files, c.landblocks + 1) << "every scenery file and the sidecar";
    }
}

}  // namespace
}  // namespace terrakiln
