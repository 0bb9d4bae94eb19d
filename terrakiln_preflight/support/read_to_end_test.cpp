#include "terrakiln_preflight/support/read_to_end.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <limits>
#include <optional>
#include <string>
#include <thread>

#include "foundation/proc_stat.hpp"
#include "foundation/unique_fd.hpp"
#include "foundation/write_all.hpp"

namespace terrakiln_preflight {
namespace {

// Bytes that differ from one position to the next, so a piece read twice or skipped shows.
std::string counting_bytes(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>(i * 7 % 251);
    }
    return bytes;
}

// A regular file in memory holding `bytes`, its offset at the start.
foundation::UniqueFd file_holding(const std::string& bytes) {
    foundation::UniqueFd fd(::memfd_create("read-to-end", MFD_CLOEXEC));
    EXPECT_TRUE(fd.valid());
    EXPECT_TRUE(foundation::write_all(fd.get(), bytes).complete());
    EXPECT_EQ(::lseek(fd.get(), 0, SEEK_SET), 0);
    return fd;
}

TEST(ReadToEnd, ReadsAFileToItsEndOrToTheMostAskedAndLeavesTheRest) {
    // Several reads' worth, with a short last one.
    const std::string bytes = counting_bytes(40'000);
    const struct {
        std::size_t most;
        std::size_t first;
    } cases[] = {
        {std::numeric_limits<std::size_t>::max(), bytes.size()},
        {bytes.size() + 1, bytes.size()},
        {bytes.size(), bytes.size()},
        {bytes.size() - 1, bytes.size() - 1},
        {20'000, 20'000},
        {1, 1},
        {0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.most);
        const foundation::UniqueFd fd = file_holding(bytes);
        const ReadToEnd first = read_to_end(fd.get(), c.most);
        EXPECT_EQ(first.error, 0);
        EXPECT_EQ(first.bytes, bytes.substr(0, c.first));
        // What was not taken is still there to read.
        const ReadToEnd rest = read_to_end(fd.get());
        EXPECT_EQ(rest.error, 0);
        EXPECT_EQ(rest.bytes, bytes.substr(c.first));
    }
}

TEST(ReadToEnd, AFailedReadIsItsErrno) {
    const foundation::UniqueFd directory(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(directory.valid());
    const ReadToEnd read = read_to_end(directory.get());
    EXPECT_EQ(read.error, EISDIR);
    EXPECT_EQ(read.bytes, "");
}

std::atomic<int> signals_handled{0};

void on_signal(int /*signal*/) {
    signals_handled.fetch_add(1);
}

// Waits, for at most 10 seconds, until `done` holds.
template <class Done>
bool wait_until(Done done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A read waiting on an empty pipe, interrupted by a signal whose handler does not restart it,
// goes on waiting, and takes what is written afterwards, to the writer's end.
TEST(ReadToEnd, AReadInterruptedByASignalIsRepeated) {
    struct sigaction action {};
    action.sa_handler = on_signal;  // no SA_RESTART: the read fails with EINTR
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);

    std::array<int, 2> ends{};
    ASSERT_EQ(::pipe2(ends.data(), O_CLOEXEC), 0);
    foundation::UniqueFd read_end(ends[0]);
    foundation::UniqueFd write_end(ends[1]);
    std::atomic<pid_t> reader_tid{0};
    ReadToEnd read;
    std::thread reader([&] {
        reader_tid = ::gettid();
        read = read_to_end(read_end.get());
    });
    // Interrupted only once it waits in the read, its state then 'S'; written to only once the
    // handler has run, so after the read was cut short (it would take the bytes instead).
    EXPECT_TRUE(wait_until([&] {
        const pid_t tid = reader_tid.load();
        const auto stat = tid == 0 ? std::nullopt : foundation::read_proc_stat(tid);
        return stat && stat->state == 'S';
    })) << "the reader never waited in its read";
    const int handled = signals_handled.load();
    ::pthread_kill(reader.native_handle(), SIGUSR1);
    EXPECT_TRUE(wait_until([&] { return signals_handled.load() > handled; }));
    ASSERT_TRUE(foundation::write_all(write_end.get(), "after the signal").complete());
    write_end.reset();
    reader.join();
    ::sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_EQ(read.error, 0);
    EXPECT_EQ(read.bytes, "after the signal");
}

}  // namespace
}  // namespace terrakiln_preflight
