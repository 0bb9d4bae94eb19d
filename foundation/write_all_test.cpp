/*
 * Tests the write loop against a scripted fake, then against real descriptors. The table test
 * hands write_all_with a lambda that plays back one answer per call and keeps the bytes it took,
 * so the result, the call count and the data can be compared after each case. The other two tests
 * go through write_all: one sends text and bytes through a pipe and reads them back, the other
 * writes to /dev/full, which refuses with ENOSPC.
 */
#include "foundation/write_all.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/pipe.hpp"
#include "foundation/unique_fd.hpp"

namespace foundation {
namespace {

// One scripted answer of the fake write: a byte count it accepts, or -errno.
using Answer = long;

struct WriteCase {
    const char* name;
    std::vector<Answer> answers;
    int error;
    bool no_progress;
    std::size_t calls;
    std::size_t accepted;
};

TEST(WriteAll, ResumesAtTheFirstUnwrittenByteAndStopsOnlyOnRealFailures) {
    constexpr std::size_t total = 10;
    const std::vector<WriteCase> cases = {
        {"one_call", {10}, 0, false, 1, 10},
        {"short_writes_resume", {3, 1, 6}, 0, false, 3, 10},
        {"interrupted_calls_repeat", {-EINTR, 4, -EINTR, -EINTR, 6}, 0, false, 5, 10},
        {"zero_bytes_is_a_failure", {4, 0, 6}, 0, true, 2, 4},
        {"error_is_not_retried", {2, -ENOSPC, 8}, ENOSPC, false, 2, 2},
    };
    std::vector<std::uint8_t> bytes(total);
    for (std::size_t i = 0; i < total; ++i) {
        // Ten distinct values, 0xA0 to 0xA9, so a byte skipped or sent twice shows up in the sink.
        bytes[i] = static_cast<std::uint8_t>(0xA0 + i);
    }
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> sink;
        std::size_t calls = 0;
        const WriteResult result =
            write_all_with(bytes.data(), bytes.size(), [&](const char* data, std::size_t size) {
                // A call past the script's end fails with EIO, so a loop that asks once too often
                // gives a wrong error and call count instead of indexing outside `answers`.
                const Answer answer = calls < c.answers.size() ? c.answers[calls] : -EIO;
                ++calls;
                if (answer < 0) {
                    errno = static_cast<int>(-answer);
                    return ssize_t{-1};
                }
                // The script {3, 1, 6} is offered 10, 7 and 6 bytes in turn; the clamp keeps the
                // fake from reading beyond what it was offered.
                const auto taken = std::min(static_cast<std::size_t>(answer), size);
                sink.insert(sink.end(), data, data + taken);
                return static_cast<ssize_t>(taken);
            });
        EXPECT_EQ(result.error, c.error);
        EXPECT_EQ(result.no_progress, c.no_progress);
        EXPECT_EQ(result.complete(), c.error == 0 && !c.no_progress);
        EXPECT_EQ(calls, c.calls);
        // Whatever was accepted must be the buffer's prefix, in order, each byte once.
        EXPECT_EQ(sink, std::vector<std::uint8_t>(bytes.begin(),
                                                  bytes.begin() + static_cast<long>(c.accepted)));
    }
}

std::string read_to_end(int fd) {
    std::string bytes;
    std::array<char, 256> chunk{};
    ssize_t got = 0;
    while ((got = ::read(fd, chunk.data(), chunk.size())) != 0) {
        if (got < 0 && errno != EINTR) {
            ADD_FAILURE() << "read: " << errno;
            break;
        }
        // An interrupted read gives -1, which becomes an append of 0 bytes before the loop reads
        // again.
        bytes.append(chunk.data(), static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
    }
    return bytes;
}

TEST(WriteAll, HandsTextAndBytesToADescriptorWhole) {
    Pipe pipe;
    ASSERT_EQ(open_pipe(pipe), 0);
    const std::vector<std::uint8_t> bytes = {0x00, 0xFF, 0x0A};
    EXPECT_TRUE(write_all(pipe.write_end.get(), std::string_view("text\n")).complete());
    EXPECT_TRUE(write_all(pipe.write_end.get(), std::span<const std::uint8_t>(bytes)).complete());
    // A pipe's reader sees end of file once no write end is open; with this one open, read_to_end
    // would block after the last byte.
    pipe.write_end.close();
    // The length is explicit because the literal holds a NUL: 5 bytes of text and 3 of data.
    EXPECT_EQ(read_to_end(pipe.read_end.get()), std::string("text\n\x00\xFF\n", 8));
}

TEST(WriteAll, ReportsTheErrnoOfARefusedWrite) {
    const UniqueFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
    if (!full.valid()) {
        GTEST_SKIP() << "no /dev/full here";
    }
    const WriteResult result = write_all(full.get(), std::string_view("x"));
    EXPECT_EQ(result.error, ENOSPC);
    EXPECT_FALSE(result.no_progress);
    EXPECT_FALSE(result.complete());
}

}  // namespace
}  // namespace foundation
