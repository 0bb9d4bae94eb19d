#include "foundation/drain.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace foundation {

namespace {

int set_non_blocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        return errno;
    }
    return 0;
}

// Where the drain stands against its bounds: whether the writer has exited, and until when the
// pipes may then stay open.
class Watch {
  public:
    explicit Watch(const DrainBounds& bounds) : bounds_(bounds) {}

    pollfd cancel_poll() const { return {.fd = bounds_.cancel_fd, .events = POLLIN, .revents = 0}; }
    pollfd exit_poll() const {
        const int fd = watching() ? bounds_.writer->fd() : -1;
        return {.fd = fd, .events = POLLIN, .revents = 0};
    }

    int timeout() const {
        std::optional<Clock::time_point> until = bounds_.deadline;
        if (grace_end_ && (!until || *grace_end_ < *until)) {
            until = grace_end_;
        }
        return watching() ? bounds_.writer->poll_timeout(until) : poll_timeout(until);
    }

    // After a poll: starts the grace period once the writer is seen to have exited.
    void note_exit(const pollfd& exit_polled) {
        if (!watching()) {
            return;
        }
        if (exit_polled.revents != 0 || (bounds_.writer->fd() < 0 && bounds_.writer->exited())) {
            grace_end_ = Clock::now() + bounds_.holder_grace;
        }
    }

    // Why draining must stop now although a pipe is still open, if it must. The grace period
    // and the deadline are separate clocks: whichever has passed is the one reported, the grace
    // period first when both have.
    std::optional<DrainEnd> overrun() const {
        const auto now = Clock::now();
        if (grace_end_ && now >= *grace_end_) {
            return DrainEnd::held_after_exit;
        }
        if (bounds_.deadline && now >= *bounds_.deadline) {
            return DrainEnd::deadline;
        }
        return std::nullopt;
    }

  private:
    // Whether the writer's exit is still to be seen.
    bool watching() const { return bounds_.writer != nullptr && !grace_end_; }

    const DrainBounds& bounds_;
    std::optional<Clock::time_point> grace_end_;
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

DrainOutcome drain_pipes(std::span<const int> fds, DrainSink& sink, const DrainBounds& bounds) {
    constexpr std::size_t max_streams = 2;
    constexpr std::size_t chunk_size = std::size_t{64} * 1024;
    // The pipes, each -1 once at end of file (which also makes poll skip it), then the
    // cancellation and the writer's exit.
    std::array<pollfd, max_streams + 2> polled{};
    constexpr std::size_t cancel_slot = max_streams;
    constexpr std::size_t exit_slot = max_streams + 1;
    if (fds.size() > max_streams) {
        return {EINVAL};
    }
    for (std::size_t i = 0; i < max_streams; ++i) {
        polled.at(i) = pollfd{.fd = i < fds.size() ? fds[i] : -1, .events = POLLIN, .revents = 0};
    }
    for (const int fd : fds) {
        if (const int error = set_non_blocking(fd); error != 0) {
            return {error};
        }
    }
    const auto open = [&polled] {
        return std::any_of(polled.begin(), polled.begin() + max_streams,
                           [](const pollfd& pipe) { return pipe.fd >= 0; });
    };
    Watch watch(bounds);
    std::array<char, chunk_size> chunk{};
    while (open()) {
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
        for (std::size_t i = 0; i < max_streams; ++i) {
            pollfd& pipe = polled.at(i);
            if (pipe.fd < 0) {
                continue;
            }
            if ((pipe.revents & POLLNVAL) != 0) {
                return {EBADF};
            }
            // A hung-up or failed pipe is read too: read() then gives the last bytes, end of
            // file or the error itself.
            if ((pipe.revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                continue;
            }
            // One chunk, or the news that the pipe is empty for now (EAGAIN) or at end of file.
            // One chunk per round and no more: a writer that keeps the pipe full would otherwise
            // hold the drain here, past its deadline and a cancellation.
            ssize_t got = 0;
            do {
                got = ::read(pipe.fd, chunk.data(), chunk.size());
            } while (got < 0 && errno == EINTR);
            if (got > 0) {
                if (!sink.take(i, std::string_view(chunk.data(), static_cast<std::size_t>(got)))) {
                    return {0, DrainEnd::sink_full};
                }
            } else if (got == 0) {
                pipe.fd = -1;
            } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
                return {errno};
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

}  // namespace foundation
