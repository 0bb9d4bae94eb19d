#include "foundation/drain.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <ctime>

namespace foundation {

namespace {

constexpr std::size_t chunk_size = std::size_t{64} * 1024;

// Pipes handed to one drain; each entry -1 once at end of file (which also makes poll skip it).
constexpr std::size_t max_streams = 2;

// Reads one chunk, or learns that the pipe is empty for now (EAGAIN) or at end of file, which
// sets `fd` to -1. One chunk per round and no more: a writer that keeps the pipe full would
// otherwise hold the drain here, past its deadline and a cancellation.
DrainOutcome read_chunk(int& fd, std::size_t index, DrainSink& sink,
                        std::array<char, chunk_size>& chunk) {
    for (;;) {
        const ssize_t got = ::read(fd, chunk.data(), chunk.size());
        if (got > 0) {
            if (!sink.take(index, std::string_view(chunk.data(), static_cast<std::size_t>(got)))) {
                return {0, DrainEnd::sink_full};
            }
            return {};
        }
        if (got == 0) {
            fd = -1;
            return {};
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return {};
        }
        if (errno != EINTR) {
            return {errno};
        }
    }
}

int set_non_blocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        return errno;
    }
    return 0;
}

// Writes what the pipe takes now; false once the feed is done (all written, or the reader has
// gone), and then `error` is 0, or the errno of a real failure. A reader that has gone raises
// SIGPIPE for this thread: it is blocked around the write and a SIGPIPE this write raised is
// taken back, so the process lives on and the input just ends.
bool write_some(int fd, std::string& pending, int& error) {
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    sigset_t before;
    ::pthread_sigmask(SIG_BLOCK, &pipe_signal, &before);
    sigset_t waiting;
    sigpending(&waiting);
    const bool was_pending = sigismember(&waiting, SIGPIPE) == 1;
    const ssize_t written = ::write(fd, pending.data(), pending.size());
    const int write_error = errno;
    if (written < 0 && write_error == EPIPE && !was_pending) {
        const timespec now{};
        while (::sigtimedwait(&pipe_signal, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    error = 0;
    if (written > 0) {
        pending.erase(0, static_cast<std::size_t>(written));
        return !pending.empty();
    }
    if (written < 0 && (write_error == EAGAIN || write_error == EINTR)) {
        return true;
    }
    if (written < 0 && write_error != EPIPE) {
        error = write_error;
    }
    return false;
}

// Where the drain stands against its bounds: whether the writer has exited, and until when the
// pipes may then stay open.
class Bounds {
  public:
    explicit Bounds(const DrainBounds& bounds) : bounds_(bounds) {}

    pollfd cancel_poll() const { return {.fd = bounds_.cancel_fd, .events = POLLIN, .revents = 0}; }
    pollfd exit_poll() const {
        const int fd = bounds_.writer != nullptr && !grace_end_ ? bounds_.writer->fd() : -1;
        return {.fd = fd, .events = POLLIN, .revents = 0};
    }

    int timeout() const {
        std::optional<ExitWatch::Clock::time_point> until = bounds_.deadline;
        if (grace_end_ && (!until || *grace_end_ < *until)) {
            until = grace_end_;
        }
        int timeout = poll_timeout(until);
        if (watching_without_fd()) {
            const auto tick = static_cast<int>(ExitWatch::poll_interval.count());
            timeout = timeout < 0 ? tick : std::min(timeout, tick);
        }
        return timeout;
    }

    // After a poll: starts the grace period once the writer is seen to have exited.
    void note_exit(const pollfd& exit_polled) {
        if (bounds_.writer == nullptr || grace_end_) {
            return;
        }
        if (exit_polled.revents != 0 || (watching_without_fd() && bounds_.writer->exited())) {
            grace_end_ = ExitWatch::Clock::now() + bounds_.holder_grace;
        }
    }

    // Why draining must stop now although a pipe is still open, if it must. The grace period
    // and the deadline are separate clocks: whichever has passed is the one reported, the grace
    // period first when both have.
    std::optional<DrainEnd> overrun() const {
        const auto now = ExitWatch::Clock::now();
        if (grace_end_ && now >= *grace_end_) {
            return DrainEnd::held_after_exit;
        }
        if (bounds_.deadline && now >= *bounds_.deadline) {
            return DrainEnd::deadline;
        }
        return std::nullopt;
    }

  private:
    bool watching_without_fd() const {
        return bounds_.writer != nullptr && !grace_end_ && bounds_.writer->fd() < 0;
    }

    const DrainBounds& bounds_;
    std::optional<ExitWatch::Clock::time_point> grace_end_;
};

}  // namespace

bool CaptureSink::take(std::size_t index, std::string_view bytes) {
    std::string& stream = *streams_.at(index);
    stream.append(bytes);
    if (limit_ > 0 && stream.size() > limit_) {
        overflowed_ = index;
        return false;
    }
    return true;
}

DrainOutcome drain_pipes(std::span<const int> fds, DrainSink& sink, const DrainBounds& bounds,
                         const DrainFeed& feed) {
    std::array<int, max_streams> streams{-1, -1};
    if (fds.size() > streams.size()) {
        return {EINVAL};
    }
    std::copy(fds.begin(), fds.end(), streams.begin());
    for (const int fd : fds) {
        if (const int error = set_non_blocking(fd); error != 0) {
            return {error};
        }
    }
    const auto open = [&streams] {
        return std::ranges::any_of(streams, [](int fd) { return fd >= 0; });
    };
    std::array<char, chunk_size> chunk{};
    Bounds watch(bounds);
    // The pipes, then the feed, the cancellation and the writer's exit.
    constexpr std::size_t feed_slot = max_streams;
    constexpr std::size_t cancel_slot = max_streams + 1;
    constexpr std::size_t exit_slot = max_streams + 2;
    std::array<pollfd, max_streams + 3> polled{};
    while (open()) {
        for (std::size_t i = 0; i < streams.size(); ++i) {
            polled[i] = pollfd{.fd = streams[i], .events = POLLIN, .revents = 0};
        }
        const int feed_fd = feed.fd != nullptr ? feed.fd->get() : -1;
        polled[feed_slot] = pollfd{.fd = feed_fd, .events = POLLOUT, .revents = 0};
        polled[cancel_slot] = watch.cancel_poll();
        polled[exit_slot] = watch.exit_poll();
        if (::poll(polled.data(), polled.size(), watch.timeout()) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return {errno};
        }
        if (polled[cancel_slot].revents != 0) {
            return {0, DrainEnd::cancelled};
        }
        watch.note_exit(polled[exit_slot]);
        if (feed_fd >= 0 && polled[feed_slot].revents != 0) {
            int error = 0;
            if (!write_some(feed_fd, *feed.pending, error)) {
                feed.fd->reset();
            }
            if (error != 0) {
                return {error};
            }
        }
        for (std::size_t i = 0; i < streams.size(); ++i) {
            if (streams[i] < 0) {
                continue;
            }
            if ((polled[i].revents & POLLNVAL) != 0) {
                return {EBADF};
            }
            // A hung-up or failed pipe is read too: read() then gives the last bytes, end of
            // file or the error itself.
            if ((polled[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                continue;
            }
            if (const DrainOutcome read = read_chunk(streams[i], i, sink, chunk);
                read.error != 0 || read.end != DrainEnd::both_ended) {
                return read;
            }
        }
        if (open()) {
            if (const std::optional<DrainEnd> end = watch.overrun()) {
                return {0, *end};
            }
        }
    }
    return {0, DrainEnd::both_ended};
}

int drain_pipes(int out_fd, int err_fd, std::string& out, std::string& err) {
    return drain_pipes(out_fd, err_fd, out, err, DrainBounds{}).error;
}

DrainOutcome drain_pipes(int out_fd, int err_fd, std::string& out, std::string& err,
                         const DrainBounds& bounds) {
    CaptureSink sink(out, &err);
    const std::array<int, 2> fds{out_fd, err_fd};
    return drain_pipes(fds, sink, bounds);
}

}  // namespace foundation
