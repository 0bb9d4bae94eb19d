#include "terrakiln_preflight/scenarios/digest.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "foundation/temp_dir.hpp"
#include "terrakiln_preflight/harness/testing/write_file.hpp"
#include "testrun/fail.hpp"
#include "testsupport/child_run.hpp"
#include "testsupport/temp_dir.hpp"

namespace terrakiln_preflight {
namespace {

using testing::write_file;
using testsupport::ChildOutcome;
using testsupport::run_child;

TEST(Sha256HexOfFile, MatchesFips180Vectors) {
    const foundation::TempDir dir = testsupport::make_temp_dir("digest-test");
    const struct {
        std::string message;
        std::string digest;
    } vectors[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& v : vectors) {
        const std::filesystem::path file = dir.path() / "message";
        write_file(file, v.message, 0644);
        EXPECT_EQ(sha256_hex_of_file(file), v.digest) << v.message.size() << " bytes";
    }
}

// sha256sum's digest of a file, taken from the first 64 characters of its output line.
std::string sha256sum_of(const std::filesystem::path& file) {
    auto ran = run_child({.program = "/usr/bin/sha256sum", .args = {file.native()}});
    if (auto* error = std::get_if<std::string>(&ran)) {
        return *error;
    }
    return std::get<ChildOutcome>(ran).output.substr(0, 64);
}

TEST(Sha256HexOfFile, AgreesWithSha256sumOnGeneratedFiles) {
    const foundation::TempDir dir = testsupport::make_temp_dir("digest-test");
    std::mt19937 random(99);
    std::uniform_int_distribution<int> byte(0, 255);
    // Sizes around the 64-byte block and its padding boundary (55/56), and a large one.
    for (const std::size_t size : {1UL, 55UL, 56UL, 63UL, 64UL, 65UL, 1000UL, 3'000'001UL}) {
        std::string contents(size, '\0');
        for (char& c : contents) {
            c = static_cast<char>(byte(random));
        }
        const std::filesystem::path file = dir.path() / ("data-" + std::to_string(size));
        write_file(file, contents, 0644);
        EXPECT_EQ(sha256_hex_of_file(file), sha256sum_of(file)) << size << " bytes";
    }
}

TEST(Sha256HexOfFile, UnreadablePathStopsTheTest) {
    const foundation::TempDir dir = testsupport::make_temp_dir("digest-test");
    const struct {
        std::filesystem::path path;
        std::string message;
    } cases[] = {
        {dir.path() / "missing", "read for hash: No such file or directory"},
        {dir.path(), "read for hash: Is a directory"},
    };
    for (const auto& c : cases) {
        try {
            sha256_hex_of_file(c.path);
            ADD_FAILURE() << "no failure for " << c.path;
        } catch (const testrun::TestFailure& failure) {
            EXPECT_EQ(failure.message(), c.message);
        }
    }
}

// A pipe, whose size fstat does not tell, is read to end of file like a regular file, and must
// hash the same.
TEST(Sha256HexOfFile, ReadsAPipeToItsEnd) {
    std::array<int, 2> ends{};
    ASSERT_EQ(::pipe(ends.data()), 0);
    const std::string message(5000, 'x');
    ASSERT_EQ(::write(ends[1], message.data(), message.size()),
              static_cast<ssize_t>(message.size()));
    ::close(ends[1]);
    const std::string digest = sha256_hex_of_file("/proc/self/fd/" + std::to_string(ends[0]));
    ::close(ends[0]);
    const foundation::TempDir dir = testsupport::make_temp_dir("digest-test");
    write_file(dir.path() / "same", message, 0644);
    EXPECT_EQ(digest, sha256_hex_of_file(dir.path() / "same"));
    EXPECT_EQ(digest, sha256sum_of(dir.path() / "same"));
}

// The read offset of the descriptor this process holds open on `file`, or -1 when there is none.
long long read_position_of(const std::filesystem::path& file) {
    std::error_code error;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        if (std::filesystem::read_symlink(fd.path(), error) != file) {
            continue;
        }
        std::ifstream info("/proc/self/fdinfo/" + fd.path().filename().string());
        std::string key;
        long long position = -1;
        if (info >> key >> position && key == "pos:") {
            return position;
        }
    }
    return -1;
}

// A file cut short while it is being hashed is a "read for hash" failure, not a crash and not
// the digest of a file that never existed. A watcher cuts the file once the digest's first read
// has moved its offset, that is after its size was taken; the file is large enough that the
// hashing is then still under way.
TEST(Sha256HexOfFile, AFileCutShortWhileItIsReadStopsTheTest) {
    const foundation::TempDir dir = testsupport::make_temp_dir("digest-test");
    const std::filesystem::path file = dir.path() / "shrinking";
    constexpr off_t kSize = off_t{64} << 20;
    bool refused = false;
    for (int attempt = 0; attempt < 5 && !refused; ++attempt) {
        write_file(file, "", 0644);
        ASSERT_EQ(::truncate(file.c_str(), kSize), 0);
        std::atomic<bool> done{false};
        std::thread watcher([&] {
            while (!done.load()) {
                const long long position = read_position_of(file);
                if (position > 0 && position < kSize) {
                    ::truncate(file.c_str(), 4096);
                    return;
                }
            }
        });
        try {
            const std::string digest = sha256_hex_of_file(file);
            // The cut came too late, after the last read: then the whole file was hashed.
            EXPECT_EQ(digest.size(), 64U);
        } catch (const testrun::TestFailure& failure) {
            refused = true;
            EXPECT_TRUE(failure.message().starts_with("read for hash: ")) << failure.message();
        }
        done = true;
        watcher.join();
    }
    EXPECT_TRUE(refused) << "the file was never cut while it was read";
}

}  // namespace
}  // namespace terrakiln_preflight
