// Reading an input whole in stretches, and hashing it while it arrives.

#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "src/background_digest.hpp"
#include "src/file_bytes.hpp"
#include "src/sha256.hpp"
#include "tests/scratch_dir.hpp"

namespace terrakiln {
namespace {

std::vector<std::byte> random_bytes(std::size_t size) {
    std::mt19937 random(77);
    std::vector<std::byte> bytes(size);
    for (std::byte& byte : bytes) {
        byte = static_cast<std::byte>(random() & 0xFFU);
    }
    return bytes;
}

void write_bytes(const std::filesystem::path& path, const std::vector<std::byte>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

ByteView view(const std::vector<std::byte>& bytes) {
    return {bytes.data(), bytes.size()};
}

TEST(Digest, PiecesHashedInTheBackgroundGiveTheDigestOfTheWhole) {
    const auto abc = std::as_bytes(std::span("abc", 3));
    EXPECT_EQ(sha256_hex(abc).value(),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256_hex({}).value(),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

    const auto bytes = random_bytes(100000);
    const std::string whole = sha256_hex(view(bytes)).value();
    for (const std::size_t piece : {1UL, 63UL, 64UL, 65UL, 4096UL, 99999UL}) {
        SCOPED_TRACE(piece);
        BackgroundDigest digest;
        for (std::size_t at = 0; at < bytes.size(); at += piece) {
            digest.add(view(bytes).subspan(at, std::min(piece, bytes.size() - at)));
        }
        EXPECT_EQ(digest.finish().value(), whole);
    }
    // Abandoned halfway, as when a read fails: the owner's end waits for the thread, so the
    // bytes it was given may go right after (the sanitizer build checks that).
    auto doomed = std::make_unique<std::vector<std::byte>>(random_bytes(1 << 20));
    {
        BackgroundDigest digest;
        for (std::size_t at = 0; at < doomed->size(); at += 4096) {
            digest.add(view(*doomed).subspan(at, 4096));
        }
    }
    doomed.reset();
}

TEST(InputFile, HandsOverEveryStretchInOrderAsItArrives) {
    const ScratchDir scratch;
    const auto path = scratch.path() / "input";
    for (const std::size_t size : {0UL, 1UL, 999UL, 1000UL, 1001UL, 25000UL}) {
        SCOPED_TRACE(size);
        const auto bytes = random_bytes(size);
        write_bytes(path, bytes);
        auto file = InputFile::open(path);
        ASSERT_TRUE(file.ok()) << file.error().message;
        ASSERT_EQ(file.value().size(), size);
        FileBytes read(size);
        std::size_t seen = 0;
        const auto status = file.value().read_all(
            read.room(),
            [&](ByteView stretch) {
                EXPECT_EQ(stretch.data(), read.view().data() + seen) << "out of order";
                EXPECT_LE(stretch.size(), 1000U);
                EXPECT_FALSE(stretch.empty());
                seen += stretch.size();
            },
            1000);
        ASSERT_TRUE(status.ok()) << status.error().message;
        EXPECT_EQ(seen, size);
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), read.view().begin()));
    }
}

TEST(InputFile, RefusesAFileThatChangesSizeAfterItWasOpened) {
    const ScratchDir scratch;
    const auto path = scratch.path() / "input";
    for (const std::size_t later : {4000UL, 4001UL, 0UL, 2500UL}) {
        SCOPED_TRACE(later);
        write_bytes(path, random_bytes(4000));
        auto file = InputFile::open(path);
        ASSERT_TRUE(file.ok());
        ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(later)), 0);
        FileBytes read(file.value().size());
        const auto status = file.value().read_all(read.room(), {}, 1024);
        if (later == 4000) {
            EXPECT_TRUE(status.ok()) << status.error().message;
        } else {
            ASSERT_FALSE(status.ok());
            EXPECT_EQ(status.error().message, "changed size while it was being read");
        }
    }
    EXPECT_EQ(read_file(scratch.path()).error().message, "is not a regular file");
}

}  // namespace
}  // namespace terrakiln
