#include "foundation/drain.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "foundation/errno_text.hpp"
#include "foundation/pipe.hpp"
#include "foundation/unique_fd.hpp"

namespace foundation {
namespace {

Pipe make_pipe() {
    Pipe pipe;
    if (const int error = open_pipe(pipe); error != 0) {
        throw std::runtime_error("pipe2: " + errno_text(error));
    }
    return pipe;
}

// Bytes that differ with their position at every scale from a byte to many MiB, so a piece
// lost, doubled or put in the wrong place anywhere shows.
std::string pattern(std::size_t size, unsigned salt) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i ^ (i >> 9) ^ (i >> 17) ^ (i >> 25)) * 31 + salt);
    }
    return bytes;
}

// Compares without printing megabytes when the two differ.
::testing::AssertionResult same_bytes(const std::string& actual, const std::string& expected) {
    if (actual == expected) {
        return ::testing::AssertionSuccess();
    }
    const auto mismatch =
        std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
    return ::testing::AssertionFailure()
           << "got " << actual.size() << " bytes, expected " << expected.size()
           << "; first difference at byte " << (mismatch.first - actual.begin());
}

void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        ASSERT_GT(written, 0) << "write: errno " << errno;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

struct SizeCase {
    std::size_t out;
    std::size_t err;
};

// The sizes straddle the drain's 64 KiB read chunk and a pipe's capacity: nothing at all, a chunk
// met exactly and missed by a byte either way, and many chunks on both streams at once.
TEST(Drain, KeepsEveryByteInOrderAcrossBufferBoundariesWhileTheStreamsInterleave) {
    const SizeCase cases[] = {
        {0, 0},        {1, 0}, {0, 65537}, {65536, 65535}, {327680, 327681}, {16580608, 16580609},
        {52428800, 3},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "out " << c.out << ", err " << c.err);
        const std::string out_bytes = pattern(c.out, 1);
        const std::string err_bytes = pattern(c.err, 2);
        Pipe out = make_pipe();
        Pipe err = make_pipe();
        // Odd chunk sizes, so pieces never line up with the drain's buffers or the pipes' pages.
        std::thread writer([&] {
            std::string_view rest_out = out_bytes;
            std::string_view rest_err = err_bytes;
            while (!rest_out.empty() || !rest_err.empty()) {
                const std::size_t out_piece = std::min<std::size_t>(rest_out.size(), 7919);
                write_all(out.write_end.get(), rest_out.substr(0, out_piece));
                rest_out.remove_prefix(out_piece);
                const std::size_t err_piece = std::min<std::size_t>(rest_err.size(), 65521);
                write_all(err.write_end.get(), rest_err.substr(0, err_piece));
                rest_err.remove_prefix(err_piece);
            }
            out.write_end.reset();
            err.write_end.reset();
        });
        std::string out_text = "kept:";
        std::string err_text;
        CaptureSink sink(out_text, &err_text);
        const std::array<int, 2> fds{out.read_end.get(), err.read_end.get()};
        const int error = drain_pipes(fds, sink).error;
        writer.join();
        EXPECT_EQ(error, 0);
        EXPECT_TRUE(same_bytes(out_text, "kept:" + out_bytes));
        EXPECT_TRUE(same_bytes(err_text, err_bytes));
    }
}

// Captures standard output; once all of `expected` has arrived, it puts `failing` in the place
// of the quiet standard error pipe, so the next round meets a read error there.
class FailAfterAll final : public DrainSink {
  public:
    FailAfterAll(std::size_t expected, int failing, int err_fd)
        : expected_(expected), failing_(failing), err_fd_(err_fd) {}

    bool take(std::size_t index, std::string_view bytes) override {
        (index == 0 ? out : err).append(bytes);
        if (index == 0 && out.size() == expected_) {
            EXPECT_EQ(::dup2(failing_, err_fd_), err_fd_);
        }
        return true;
    }

    std::string out;
    std::string err = "before";

  private:
    std::size_t expected_;
    int failing_;
    int err_fd_;
};

TEST(Drain, AReadErrorIsReturnedWithTheBytesThatArrivedBeforeIt) {
    // Several reads' worth, and still within the enlarged pipe.
    const std::string sent = pattern(700000, 3);
    Pipe out = make_pipe();
    Pipe err = make_pipe();
    ASSERT_GE(::fcntl(out.write_end.get(), F_SETPIPE_SZ, 1024 * 1024), 0);
    write_all(out.write_end.get(), sent);
    out.write_end.reset();
    // A directory polls as readable and fails every read with EISDIR.
    const UniqueFd directory(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(directory.valid());

    FailAfterAll sink(sent.size(), directory.get(), err.read_end.get());
    const std::array<int, 2> fds{out.read_end.get(), err.read_end.get()};
    EXPECT_EQ(drain_pipes(fds, sink).error, EISDIR);
    EXPECT_TRUE(same_bytes(sink.out, sent));
    EXPECT_EQ(sink.err, "before");
}

// A child that has exited and is not reaped yet, as the drain meets a tool that is done.
class ExitedChild {
  public:
    ExitedChild() : pid_(::fork()) {
        if (pid_ == 0) {
            ::_exit(0);
        }
        siginfo_t info{};
        ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);
    }
    ExitedChild(const ExitedChild&) = delete;
    ExitedChild& operator=(const ExitedChild&) = delete;
    ~ExitedChild() { ::waitpid(pid_, nullptr, 0); }
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_;
};

TEST(Drain, StopsWithTheBytesSoFarWhenItsBoundsSaySo) {
    using std::chrono::milliseconds;
    enum class Writer { running, exited };
    // Fields in the order a case reads best, not the tightest.
    const struct {  // NOLINT(clang-analyzer-optin.performance.Padding)
        std::string_view name;
        bool cancel;
        std::optional<milliseconds> deadline;
        Writer writer;
        milliseconds grace;
        std::optional<milliseconds> close_after;  // when the pipes reach end of file, if ever
        DrainEnd end;
    } cases[] = {
        {"cancelled", true, std::nullopt, Writer::running, milliseconds(0), std::nullopt,
         DrainEnd::cancelled},
        {"past the deadline", false, milliseconds(100), Writer::running, milliseconds(0),
         std::nullopt, DrainEnd::deadline},
        {"held after the writer exited", false, std::nullopt, Writer::exited, milliseconds(100),
         std::nullopt, DrainEnd::held_after_exit},
        {"closed within the grace period", false, std::nullopt, Writer::exited, milliseconds(5000),
         milliseconds(50), DrainEnd::both_ended},
        {"the grace period waits for the writer's exit", false, milliseconds(2000), Writer::running,
         milliseconds(1), milliseconds(200), DrainEnd::both_ended},
        // Both clocks set and short: the one that runs out first is the one reported.
        {"grace period shorter than the deadline", false, milliseconds(1000), Writer::exited,
         milliseconds(200), std::nullopt, DrainEnd::held_after_exit},
        {"deadline shorter than the grace period", false, milliseconds(200), Writer::exited,
         milliseconds(1000), std::nullopt, DrainEnd::deadline},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pipe out = make_pipe();
        Pipe err = make_pipe();
        Pipe cancel = make_pipe();
        write_all(out.write_end.get(), "abc");
        if (c.cancel) {
            write_all(cancel.write_end.get(), "x");
        }
        const ExitedChild exited;
        std::optional<ExitWatch> running_child;
        pid_t running_pid = -1;
        if (c.writer == Writer::running) {
            running_pid = ::fork();
            if (running_pid == 0) {
                // Not a holder of the pipes: only the test's own write ends are.
                ::close_range(3, ~0U, 0);
                ::pause();
                ::_exit(0);
            }
            running_child.emplace(running_pid);
        }
        const ExitWatch exited_watch(exited.pid());
        DrainBounds bounds{.cancel_fd = cancel.read_end.get(),
                           .writer = running_child ? &*running_child : &exited_watch,
                           .holder_grace = c.grace};
        if (c.deadline) {
            bounds.deadline = Clock::now() + *c.deadline;
        }
        std::thread closer;
        if (c.close_after) {
            closer = std::thread([&out, &err, after = *c.close_after] {
                std::this_thread::sleep_for(after);
                out.write_end.reset();
                err.write_end.reset();
            });
        }
        std::string out_text;
        std::string err_text;
        CaptureSink sink(out_text, &err_text);
        const std::array<int, 2> fds{out.read_end.get(), err.read_end.get()};
        const DrainOutcome outcome = drain_pipes(fds, sink, bounds);
        if (closer.joinable()) {
            closer.join();
        }
        if (running_pid > 0) {
            ::kill(running_pid, SIGKILL);
            ::waitpid(running_pid, nullptr, 0);
        }
        EXPECT_EQ(outcome.error, 0);
        EXPECT_EQ(outcome.end, c.end);
        if (!c.cancel) {
            EXPECT_EQ(out_text, "abc");
        }
        EXPECT_EQ(err_text, "");
    }
}

// CPU time this thread has used.
std::chrono::nanoseconds thread_cpu_time() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// A writer that has exited while a helper holds its pipes: the drain sleeps through the grace
// period. Its exit, once seen, must leave the poll set (an exited child's pidfd stays readable),
// else every poll returns at once and the grace period is spent spinning.
TEST(Drain, WaitsOutTheGracePeriodWithoutSpinning) {
    using std::chrono::milliseconds;
    constexpr milliseconds grace(2000);
    Pipe out = make_pipe();
    const ExitedChild exited;
    const ExitWatch watch(exited.pid());
    std::string out_text;
    CaptureSink sink(out_text, nullptr);
    const std::array<int, 1> fds{out.read_end.get()};
    const auto cpu_before = thread_cpu_time();
    const DrainOutcome outcome = drain_pipes(fds, sink, {.writer = &watch, .holder_grace = grace});
    const auto cpu = thread_cpu_time() - cpu_before;
    EXPECT_EQ(outcome.error, 0);
    EXPECT_EQ(outcome.end, DrainEnd::held_after_exit);
    // A tenth of the grace period: a spinning drain uses far more even on a loaded machine.
    EXPECT_LT(cpu, grace / 10) << "the drain used "
                               << std::chrono::duration_cast<milliseconds>(cpu).count()
                               << " ms of CPU time";
}

// Keeps the pipe it reads full: every piece taken is written straight back, so the pipe is
// never empty between two reads, as with a writer faster than the drain. On its first piece it
// may cancel the run. It refuses more after `most` pieces, which a drain that looks at its bounds
// between reads never reaches.
class RefillingSink final : public DrainSink {
  public:
    RefillingSink(int refill_fd, int cancel_fd) : refill_fd_(refill_fd), cancel_fd_(cancel_fd) {}

    bool take(std::size_t /*index*/, std::string_view bytes) override {
        if (++pieces_ == 1 && cancel_fd_ >= 0) {
            write_all(cancel_fd_, "x");
        }
        write_all(refill_fd_, bytes);
        return pieces_ < most;
    }

    static constexpr int most = 64;
    int pieces() const { return pieces_; }

  private:
    int refill_fd_;
    int cancel_fd_;
    int pieces_ = 0;
};

TEST(Drain, APipeKeptFullStillStopsAtTheDeadlineOrACancellation) {
    const struct {
        std::string_view name;
        bool cancel;
        DrainEnd end;
    } cases[] = {
        {"deadline passed", false, DrainEnd::deadline},
        {"cancelled while reading", true, DrainEnd::cancelled},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pipe out = make_pipe();
        Pipe cancel = make_pipe();
        write_all(out.write_end.get(), std::string(std::size_t{64} * 1024, 'y'));
        RefillingSink sink(out.write_end.get(), c.cancel ? cancel.write_end.get() : -1);
        DrainBounds bounds{.cancel_fd = cancel.read_end.get()};
        if (!c.cancel) {
            bounds.deadline = Clock::now();
        }
        const std::array<int, 1> fds{out.read_end.get()};
        const DrainOutcome outcome = drain_pipes(fds, sink, bounds);
        EXPECT_EQ(outcome.error, 0);
        EXPECT_EQ(outcome.end, c.end);
        EXPECT_LT(sink.pieces(), RefillingSink::most);
    }
}

}  // namespace
}  // namespace foundation
