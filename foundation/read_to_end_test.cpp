#include "foundation/read_to_end.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "foundation/proc_stat.hpp"
#include "foundation/unique_fd.hpp"
#include "foundation/write_all.hpp"

namespace foundation {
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
UniqueFd file_holding(const std::string& bytes) {
    UniqueFd fd(::memfd_create("read-to-end", MFD_CLOEXEC));
    EXPECT_TRUE(fd.valid());
    EXPECT_TRUE(write_all(fd.get(), bytes).complete());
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
        const UniqueFd fd = file_holding(bytes);
        const ReadToEnd first = read_to_end(fd.get(), c.most);
        EXPECT_EQ(first.error, 0);
        EXPECT_EQ(first.bytes, bytes.substr(0, c.first));
        // What was not taken is still there to read.
        const ReadToEnd rest = read_to_end(fd.get());
        EXPECT_EQ(rest.error, 0);
        EXPECT_EQ(rest.bytes, bytes.substr(c.first));
    }
}

// One scripted answer of the fake read: a byte count it gives (at most what it is asked for),
// 0 for end of file, or -errno.
using Answer = long;

// Runs read_to_end_with over `source` under `answers`; a call past the script fails the test, so
// each script is every call the read must make.
struct Scripted {
    ReadToEnd read;
    std::vector<std::size_t> asked;  // the count of each call, in order
};

Scripted scripted_read(const std::string& source, const std::vector<Answer>& answers,
                       std::size_t most) {
    Scripted scripted;
    std::size_t given = 0;
    scripted.read = read_to_end_with(most, [&](char* into, std::size_t size) -> ssize_t {
        const std::size_t call = scripted.asked.size();
        scripted.asked.push_back(size);
        if (call >= answers.size()) {
            ADD_FAILURE() << "read called again after the script ended";
            errno = EIO;
            return -1;
        }
        if (answers[call] < 0) {
            errno = static_cast<int>(-answers[call]);
            return -1;
        }
        const std::size_t count =
            std::min({static_cast<std::size_t>(answers[call]), size, source.size() - given});
        source.copy(into, count, given);
        given += count;
        return static_cast<ssize_t>(count);
    });
    return scripted;
}

TEST(ReadToEnd, StopsAtEndOfFileAtTheBoundOrAtAnErrorKeepingWhatCameBefore) {
    const std::string source = counting_bytes(100);
    const std::size_t unbounded = std::numeric_limits<std::size_t>::max();
    const struct {
        const char* name;
        std::vector<Answer> answers;
        std::size_t most;
        std::size_t held;
        int error;
    } cases[] = {
        {"end of file at once", {0}, unbounded, 0, 0},
        {"short reads, then end of file", {30, 1, 69, 0}, unbounded, 100, 0},
        {"interrupted calls are repeated", {-EINTR, 40, -EINTR, -EINTR, 60, 0}, unbounded, 100, 0},
        {"an error mid-read keeps what came before, unrepeated", {40, -EIO}, unbounded, 40, EIO},
        {"an error at once", {-EBADF}, unbounded, 0, EBADF},
        {"the bound ends it without a read for end of file", {60, 40}, 100, 100, 0},
        {"a bound below the source's size", {100}, 64, 64, 0},
        {"one past the expected size tells a source that grew", {100}, 99 + 1, 100, 0},
        {"a source of the expected size ends short of one past it", {100, 0}, 100 + 1, 100, 0},
        {"a bound of 0 reads nothing", {}, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Scripted scripted = scripted_read(source, c.answers, c.most);
        EXPECT_EQ(scripted.read.error, c.error);
        EXPECT_EQ(scripted.read.bytes, source.substr(0, c.held));
        EXPECT_EQ(scripted.asked.size(), c.answers.size()) << "calls left unmade";
        // Never asked for more than the bound leaves room for.
        std::size_t room = c.most;
        for (std::size_t call = 0; call < scripted.asked.size(); ++call) {
            EXPECT_LE(scripted.asked[call], room) << "call " << call;
            if (c.answers[call] > 0) {
                room -= std::min(
                    {static_cast<std::size_t>(c.answers[call]), scripted.asked[call], room});
            }
        }
    }
}

// A large source takes few reads: each asks for at least as much as is held.
TEST(ReadToEnd, EachReadAsksForAtLeastAsMuchAsIsHeld) {
    const std::string source = counting_bytes(std::size_t{1} << 20U);
    std::vector<Answer> answers;
    std::size_t held = 0;
    for (std::size_t size = read_to_end_first_chunk; held < source.size(); size = held) {
        answers.push_back(static_cast<Answer>(size));
        held += size;
    }
    answers.push_back(0);
    const Scripted scripted =
        scripted_read(source, answers, std::numeric_limits<std::size_t>::max());
    EXPECT_EQ(scripted.read.error, 0);
    EXPECT_EQ(scripted.read.bytes, source);
    EXPECT_EQ(scripted.asked.front(), read_to_end_first_chunk);
    EXPECT_EQ(scripted.asked.size(), 8U);  // 16 KiB, 16 KiB, 32 KiB, ... 512 KiB, end of file
}

// A file that grew after its size was taken: with the size plus one as the bound, the one byte
// beyond it comes in, and no more.
TEST(ReadToEnd, AFileThatGrewPastItsSizeShowsItByTheByteBeyond) {
    const std::string bytes = counting_bytes(5000);
    const UniqueFd fd = file_holding(bytes);
    struct stat info {};
    ASSERT_EQ(::fstat(fd.get(), &info), 0);
    const auto size = static_cast<std::size_t>(info.st_size);
    ASSERT_EQ(::lseek(fd.get(), 0, SEEK_END), static_cast<off_t>(size));
    ASSERT_TRUE(write_all(fd.get(), std::string_view("grown")).complete());
    ASSERT_EQ(::lseek(fd.get(), 0, SEEK_SET), 0);
    const ReadToEnd read = read_to_end(fd.get(), size + 1);
    EXPECT_EQ(read.error, 0);
    EXPECT_EQ(read.bytes.size(), size + 1);
    EXPECT_EQ(read.bytes, bytes + "g");
    // And a file that did not grow reads whole, short of the bound.
    const UniqueFd same = file_holding(bytes);
    EXPECT_EQ(read_to_end(same.get(), size + 1).bytes, bytes);
}

TEST(ReadToEnd, AFailedReadIsItsErrno) {
    const UniqueFd directory(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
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
    UniqueFd read_end(ends[0]);
    UniqueFd write_end(ends[1]);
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
        const auto stat = tid == 0 ? std::nullopt : read_proc_stat(tid);
        return stat && stat->state == 'S';
    })) << "the reader never waited in its read";
    const int handled = signals_handled.load();
    ::pthread_kill(reader.native_handle(), SIGUSR1);
    EXPECT_TRUE(wait_until([&] { return signals_handled.load() > handled; }));
    ASSERT_TRUE(write_all(write_end.get(), "after the signal").complete());
    write_end.reset();
    reader.join();
    ::sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_EQ(read.error, 0);
    EXPECT_EQ(read.bytes, "after the signal");
}

}  // namespace
}  // namespace foundation
