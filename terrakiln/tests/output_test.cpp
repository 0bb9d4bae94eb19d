// Atomic output files and the worker pool the bake runs on.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <stdexcept>

#include "src/atomic_output.hpp"
#include "src/parallel.hpp"

namespace terrakiln {
namespace {

class ScratchDir {
  public:
    ScratchDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "terrakiln-unit-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    ~ScratchDir() { std::filesystem::remove_all(path_); }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

std::vector<std::string> names_in(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string content_of(const std::filesystem::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(AtomicOutput, AFileAppearsUnderItsNameOnlyWhenCommitted) {
    ScratchDir scratch;
    const auto out = scratch.path() / "a" / "b";
    auto dir = OutputDir::open_or_create(out);
    ASSERT_TRUE(dir.ok()) << dir.error().message;
    {
        auto abandoned = PendingFile::write(dir.value(), "x.jsonl", "never", true);
        ASSERT_TRUE(abandoned.ok());
        EXPECT_EQ(names_in(out), std::vector<std::string>{abandoned.value().temp_name()});
    }
    EXPECT_TRUE(names_in(out).empty()) << "an abandoned temporary must be removed";

    std::ofstream(out / "x.jsonl") << "old and longer content";
    auto pending = PendingFile::write(dir.value(), "x.jsonl", "new", false);
    ASSERT_TRUE(pending.ok());
    EXPECT_EQ(content_of(out / "x.jsonl"), "old and longer content");
    ASSERT_TRUE(pending.value().commit().ok());
    EXPECT_EQ(names_in(out), std::vector<std::string>{"x.jsonl"});
    EXPECT_EQ(content_of(out / "x.jsonl"), "new");
    EXPECT_TRUE(dir.value().sync().ok());
    EXPECT_TRUE(dir.value().sync_filesystem().ok());

    EXPECT_EQ(dir.value().remove("x.jsonl").value(), true);
    EXPECT_EQ(dir.value().remove("x.jsonl").value(), false);
}

TEST(AtomicOutput, RefusesAnOutputPathThatCannotBeADirectory) {
    ScratchDir scratch;
    std::ofstream(scratch.path() / "file") << "x";
    for (const auto& path : {scratch.path() / "file", scratch.path() / "file" / "sub"}) {
        const auto dir = OutputDir::open_or_create(path);
        ASSERT_FALSE(dir.ok()) << path;
        EXPECT_NE(dir.error().message.find(path.string()), std::string::npos)
            << dir.error().message;
    }
}

TEST(WorkerPool, RunsEachTaskOnceStopsOnRefusalAndRethrows) {
    for (const unsigned workers : {1U, 2U, 4U}) {
        std::vector<std::atomic<int>> runs(1000);
        EXPECT_TRUE(parallel_for(runs.size(), workers, [&](std::size_t i) {
            runs[i].fetch_add(1);
            return true;
        }));
        EXPECT_TRUE(std::all_of(runs.begin(), runs.end(), [](const auto& n) { return n == 1; }));

        std::atomic<std::size_t> started{0};
        EXPECT_FALSE(parallel_for(100000, workers, [&](std::size_t i) {
            started.fetch_add(1);
            return i != 10;
        }));
        EXPECT_LT(started.load(), 100000U);

        EXPECT_THROW(parallel_for(50, workers,
                                  [](std::size_t i) -> bool {
                                      if (i == 7) {
                                          throw std::runtime_error("task failed");
                                      }
                                      return true;
                                  }),
                     std::runtime_error);
    }
}

}  // namespace
}  // namespace terrakiln
