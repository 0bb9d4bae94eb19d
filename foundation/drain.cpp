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

// Where the drain stands against its bounds: whether the writer has exited, and until when the
// pipes may then stay open.
class PipeDrain::Watch {
  public:
    explicit Watch(const DrainBounds& bounds) : bounds_(bounds) {}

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

PipeDrain::PipeDrain(std::span<const int> fds, const DrainBounds& bounds)
    : watch_(std::make_unique<Watch>(bounds)) {
    if (fds.size() > streams_.size()) {
        error_ = EINVAL;
        return;
    }
    std::copy(fds.begin(), fds.end(), streams_.begin());
    for (const int fd : fds) {
        if (const int error = set_non_blocking(fd); error != 0) {
            error_ = error;
            return;
        }
    }
}

PipeDrain::~PipeDrain() = default;

bool PipeDrain::open() const {
    return std::ranges::any_of(streams_, [](int fd) { return fd >= 0; });
}

PipeDrain::Step PipeDrain::next() {
    if (error_ != 0) {
        return {.end = DrainOutcome{error_}};
    }
    // The pipes, then the cancellation and the writer's exit.
    constexpr std::size_t cancel_slot = max_streams;
    constexpr std::size_t exit_slot = max_streams + 1;
    for (;;) {
        if (next_ >= max_streams) {
            if (round_done_) {
                round_done_ = false;
                if (open()) {
                    if (const std::optional<DrainEnd> end = watch_->overrun()) {
                        return {.end = DrainOutcome{0, *end}};
                    }
                }
            }
            if (!open()) {
                return {.end = DrainOutcome{0, DrainEnd::both_ended}};
            }
            for (std::size_t i = 0; i < streams_.size(); ++i) {
                polled_.at(i) = pollfd{.fd = streams_.at(i), .events = POLLIN, .revents = 0};
            }
            polled_[cancel_slot] = watch_->cancel_poll();
            polled_[exit_slot] = watch_->exit_poll();
            if (::poll(polled_.data(), polled_.size(), watch_->timeout()) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return {.end = DrainOutcome{errno}};
            }
            if (polled_[cancel_slot].revents != 0) {
                return {.end = DrainOutcome{0, DrainEnd::cancelled}};
            }
            watch_->note_exit(polled_[exit_slot]);
            next_ = 0;
        }
        for (; next_ < max_streams; ++next_) {
            int& fd = streams_.at(next_);
            if (fd < 0) {
                continue;
            }
            if ((polled_.at(next_).revents & POLLNVAL) != 0) {
                return {.end = DrainOutcome{EBADF}};
            }
            // A hung-up or failed pipe is read too: read() then gives the last bytes, end of
            // file or the error itself.
            if ((polled_.at(next_).revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                continue;
            }
            // One chunk, or the news that the pipe is empty for now (EAGAIN) or at end of file.
            // One chunk per round and no more: a writer that keeps the pipe full would otherwise
            // hold the drain here, past its deadline and a cancellation.
            for (;;) {
                const ssize_t got = ::read(fd, chunk_.data(), chunk_.size());
                if (got > 0) {
                    const std::size_t index = next_++;
                    return {
                        .index = index,
                        .bytes = std::string_view(chunk_.data(), static_cast<std::size_t>(got))};
                }
                if (got == 0) {
                    fd = -1;
                    break;
                }
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    break;
                }
                if (errno != EINTR) {
                    return {.end = DrainOutcome{errno}};
                }
            }
        }
        round_done_ = true;
    }
}

}  // namespace foundation
