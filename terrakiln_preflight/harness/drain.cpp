#include "terrakiln_preflight/harness/drain.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <optional>
#include <span>
#include <utility>

#include "terrakiln_preflight/harness/capture_buffer.hpp"

namespace terrakiln_preflight {

namespace {

// Pipes are enlarged to this where the system allows, so that a tool writing a lot is read in
// fewer, larger pieces.
constexpr std::size_t pipe_size = std::size_t{1024} * 1024;

// One pipe being read: its descriptor, -1 once at end of file (which also makes poll skip it),
// and its place in the buffers.
struct Stream {
    int fd;
    std::size_t index;
};

// Reads until the pipe is empty for now (EAGAIN) or at end of file. Returns 0 or an errno.
int read_available(Stream& stream, CaptureBuffers& buffers) {
    for (;;) {
        int error = 0;
        const std::span<char> space = buffers.space(stream.index, error);
        if (error != 0) {
            return error;
        }
        const ssize_t got = ::read(stream.fd, space.data(), space.size());
        if (got > 0) {
            buffers.commit(stream.index, static_cast<std::size_t>(got));
        } else if (got == 0) {
            stream.fd = -1;
            return 0;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return 0;
        } else if (errno != EINTR) {
            return errno;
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

    // Why draining must stop now although a pipe is still open, if it must.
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

DrainOutcome drain(std::array<Stream, 2>& streams, CaptureBuffers& buffers,
                   const DrainBounds& limits) {
    for (const Stream& stream : streams) {
        if (const int error = set_non_blocking(stream.fd); error != 0) {
            return {error};
        }
        // Only an optimisation: the per-user limit on pipe memory may refuse it.
        ::fcntl(stream.fd, F_SETPIPE_SZ, static_cast<int>(pipe_size));
    }
    Bounds bounds(limits);
    // The two pipes, then the cancellation and the writer's exit.
    std::array<pollfd, 4> polled{};
    while (streams[0].fd >= 0 || streams[1].fd >= 0) {
        for (std::size_t i = 0; i < streams.size(); ++i) {
            polled[i] = pollfd{.fd = streams[i].fd, .events = POLLIN, .revents = 0};
        }
        polled[2] = bounds.cancel_poll();
        polled[3] = bounds.exit_poll();
        if (::poll(polled.data(), polled.size(), bounds.timeout()) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return {errno};
        }
        if (polled[2].revents != 0) {
            return {0, DrainEnd::cancelled};
        }
        bounds.note_exit(polled[3]);
        for (std::size_t i = 0; i < streams.size(); ++i) {
            if ((polled[i].revents & POLLNVAL) != 0) {
                return {EBADF};
            }
            // A hung-up or failed pipe is read too: read() then gives the last bytes, end of
            // file or the error itself.
            if ((polled[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                continue;
            }
            if (const int error = read_available(streams[i], buffers); error != 0) {
                return {error};
            }
        }
        if (streams[0].fd >= 0 || streams[1].fd >= 0) {
            if (const std::optional<DrainEnd> end = bounds.overrun()) {
                return {0, *end};
            }
        }
    }
    return {0, DrainEnd::both_ended};
}

}  // namespace

int drain_pipes(int out_fd, int err_fd, std::string& out, std::string& err) {
    return drain_pipes(out_fd, err_fd, out, err, DrainBounds{}).error;
}

DrainOutcome drain_pipes(int out_fd, int err_fd, std::string& out, std::string& err,
                         const DrainBounds& bounds) {
    std::array<Stream, 2> streams{Stream{.fd = out_fd, .index = 0},
                                  Stream{.fd = err_fd, .index = 1}};
    CaptureBuffers buffers(std::move(out), std::move(err));
    const DrainOutcome outcome = drain(streams, buffers, bounds);
    auto [out_text, err_text] = buffers.take();
    out = std::move(out_text);
    err = std::move(err_text);
    return outcome;
}

}  // namespace terrakiln_preflight
