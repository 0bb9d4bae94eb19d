#include "harness/drain.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>

namespace terrakiln_preflight {

namespace {

// Reads land straight in the buffer's tail, which always offers at least this much room...
constexpr std::size_t min_read_space = std::size_t{64} * 1024;
// ...and is zero-filled (std::string cannot expose uninitialised room) this much at a time, so
// only pages about to be read into are touched.
constexpr std::size_t read_window = std::size_t{1024} * 1024;
// Pipes are enlarged to this where the system allows, so that a tool writing a lot is read in
// fewer, larger pieces.
constexpr int pipe_size = 1024 * 1024;

// One pipe being read: its descriptor (-1 once at end of file, which also makes poll skip it),
// its buffer and how much of the buffer is real data. The buffer's size runs ahead of `length`
// so that read() can write into it directly; it is cut back to `length` at the end.
struct Stream {
    int fd;
    std::string& buffer;
    std::size_t length = 0;
};

void make_room(Stream& stream) {
    std::string& buffer = stream.buffer;
    if (buffer.size() - stream.length >= min_read_space) {
        return;
    }
    if (buffer.capacity() - stream.length < min_read_space) {
        // Geometric growth from a small start, so a tool that says little costs little; cutting
        // the size back first means the reallocation copies only the data, not the unused
        // zero-filled tail.
        buffer.resize(stream.length);
        buffer.reserve(stream.length + std::max(stream.length, min_read_space));
    }
    buffer.resize(std::min(buffer.capacity(), stream.length + read_window));
}

// Reads until the pipe is empty for now (EAGAIN) or at end of file. Returns 0 or an errno.
int read_available(Stream& stream) {
    for (;;) {
        make_room(stream);
        const ssize_t got = ::read(stream.fd, stream.buffer.data() + stream.length,
                                   stream.buffer.size() - stream.length);
        if (got > 0) {
            stream.length += static_cast<std::size_t>(got);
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

int drain(std::array<Stream, 2>& streams) {
    for (const Stream& stream : streams) {
        if (const int error = set_non_blocking(stream.fd); error != 0) {
            return error;
        }
        // Only an optimisation: the per-user limit on pipe memory may refuse it.
        ::fcntl(stream.fd, F_SETPIPE_SZ, pipe_size);
    }
    std::array<pollfd, 2> polled{};
    while (streams[0].fd >= 0 || streams[1].fd >= 0) {
        for (std::size_t i = 0; i < streams.size(); ++i) {
            polled[i] = pollfd{.fd = streams[i].fd, .events = POLLIN, .revents = 0};
        }
        if (::poll(polled.data(), polled.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        for (std::size_t i = 0; i < streams.size(); ++i) {
            if ((polled[i].revents & POLLNVAL) != 0) {
                return EBADF;
            }
            // A hung-up or failed pipe is read too: read() then gives the last bytes, end of
            // file or the error itself.
            if ((polled[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                continue;
            }
            if (const int error = read_available(streams[i]); error != 0) {
                return error;
            }
        }
    }
    return 0;
}

}  // namespace

int drain_pipes(int out_fd, int err_fd, std::string& out, std::string& err) {
    std::array<Stream, 2> streams{Stream{.fd = out_fd, .buffer = out, .length = out.size()},
                                  Stream{.fd = err_fd, .buffer = err, .length = err.size()}};
    const int error = drain(streams);
    for (Stream& stream : streams) {
        stream.buffer.resize(stream.length);
    }
    return error;
}

}  // namespace terrakiln_preflight
