#include "harness/drain.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <future>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "harness/drain_memory.hpp"

namespace terrakiln_preflight {

namespace {

using drain_memory::BlockSupply;
using drain_memory::Mapping;
using drain_memory::populate;

// The first bytes of a stream go straight into its string, which is given this much room once:
// a tool that says little costs one small heap buffer and no mapping.
constexpr std::size_t inline_room = std::size_t{64} * 1024;
// Beyond that, bytes go into anonymous mappings growing by doubling from the first size to the
// last. Fresh mappings are zero already, so nothing is zero-filled, and nothing is copied until
// the final string is built once at end of file.
constexpr std::size_t first_block_size = std::size_t{256} * 1024;
constexpr std::size_t last_block_size = std::size_t{16} * 1024 * 1024;
// Blocks of the last size come from a BlockSupply keeping up to this many populated ahead: with
// less, the supplier falls behind a fast writer whenever it is scheduled late.
constexpr std::size_t blocks_ahead = 8;
// Smaller blocks are populated by the reader, this far at a time, so that populating a block
// never holds up the writer for long.
constexpr std::size_t populate_step = std::size_t{2} * 1024 * 1024;
// Below this much in blocks, starting a thread costs more than it saves.
constexpr std::size_t parallel_finish_min = last_block_size;
// Pipes are enlarged to this where the system allows, so that a tool writing a lot is read in
// fewer, larger pieces.
constexpr std::size_t pipe_size = std::size_t{1024} * 1024;

struct Block {
    Mapping mapping;
    std::size_t used = 0;
    std::size_t populated = 0;
};

// One pipe being read: its descriptor (-1 once at end of file, which also makes poll skip it)
// and where its bytes go. The string holds the first bytes, with `length` of them real and the
// rest room for read() to write into; `blocks` hold the rest, in order.
struct Stream {
    int fd;
    std::string& buffer;
    std::size_t length;
    bool inline_room_given = false;
    std::vector<Block> blocks{};
};

// Blocks for both streams of one drain. The supplier thread starts only once a stream has
// outgrown the smaller blocks, so ordinary runs never pay for it.
class Blocks {
  public:
    // A new block for `stream`; its mapping is empty, with `error` set, if none could be made.
    Block next(const Stream& stream, int& error) {
        const std::size_t size =
            stream.blocks.empty()
                ? first_block_size
                : std::min(stream.blocks.back().mapping.size() * 2, last_block_size);
        if (size == last_block_size) {
            if (Mapping supplied = from_supply(); supplied.data() != nullptr) {
                const std::size_t populated = supplied.size();
                return Block{.mapping = std::move(supplied), .populated = populated};
            }
        }
        return Block{.mapping = Mapping::anonymous(size, error)};
    }

    // Stops the supplier and frees the blocks it had ready.
    void stop() { supply_.reset(); }

  private:
    Mapping from_supply() {
        if (!supply_ && !supply_unavailable_) {
            try {
                supply_.emplace(last_block_size, blocks_ahead);
            } catch (const std::system_error&) {
                // No thread to be had: the reader populates its blocks itself.
                supply_unavailable_ = true;
            }
        }
        return supply_ ? supply_->take() : Mapping{};
    }

    std::optional<BlockSupply> supply_;
    bool supply_unavailable_ = false;
};

// Where the next read() may write: at least one byte, or nothing with `error` set.
std::pair<char*, std::size_t> read_space(Stream& stream, Blocks& blocks, int& error) {
    if (!stream.inline_room_given) {
        stream.buffer.resize(stream.length + inline_room);
        stream.inline_room_given = true;
    }
    if (stream.blocks.empty() && stream.length < stream.buffer.size()) {
        return {stream.buffer.data() + stream.length, stream.buffer.size() - stream.length};
    }
    if (stream.blocks.empty() || stream.blocks.back().used == stream.blocks.back().mapping.size()) {
        Block block = blocks.next(stream, error);
        if (error != 0) {
            return {nullptr, 0};
        }
        stream.blocks.push_back(std::move(block));
    }
    Block& block = stream.blocks.back();
    if (block.populated - block.used < pipe_size) {
        const std::size_t step = std::min(populate_step, block.mapping.size() - block.populated);
        populate(block.mapping.data() + block.populated, step);
        block.populated += step;
    }
    return {block.mapping.data() + block.used, block.populated - block.used};
}

void record_read(Stream& stream, std::size_t got) {
    if (stream.blocks.empty()) {
        stream.length += got;
    } else {
        stream.blocks.back().used += got;
    }
}

// Reads until the pipe is empty for now (EAGAIN) or at end of file. Returns 0 or an errno.
int read_available(Stream& stream, Blocks& blocks) {
    for (;;) {
        int error = 0;
        const auto [space, room] = read_space(stream, blocks, error);
        if (error != 0) {
            return error;
        }
        const ssize_t got = ::read(stream.fd, space, room);
        if (got > 0) {
            record_read(stream, static_cast<std::size_t>(got));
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

// The string's room past its end is fresh memory, costly to touch for the first time, while a
// block already copied has pages in memory. Those pages are moved under the room that the next
// copy fills. Returns how far from `to` the room is now backed by them, a partial first page
// aside (0 when nothing could be moved: the room is then populated as usual).
std::size_t recycle_pages(Mapping& spent, char* to, std::size_t length) {
    const auto [first, last] = drain_memory::whole_pages(to, length);
    if (spent.data() == nullptr || first == last) {
        return 0;
    }
    const std::size_t moved = std::min(static_cast<std::size_t>(last - first), spent.size());
    if (spent.move_front_to(first, moved) != 0) {
        return 0;
    }
    return static_cast<std::size_t>(first - to) + moved;
}

std::size_t bytes_in_blocks(const Stream& stream) {
    std::size_t total = 0;
    for (const Block& block : stream.blocks) {
        total += block.used;
    }
    return total;
}

// Builds the stream's final string: its first bytes followed by every block's, copied once into
// an exactly sized buffer. Each block's pages are handed on as soon as it is copied, so at most
// one block's worth of memory is held twice.
void finish(Stream& stream) {
    std::string& buffer = stream.buffer;
    buffer.resize(stream.length);
    if (stream.blocks.empty()) {
        return;
    }
    buffer.reserve(stream.length + bytes_in_blocks(stream));
    Mapping spent;
    for (Block& block : stream.blocks) {
        char* const to = buffer.data() + buffer.size();
        const std::size_t recycled = recycle_pages(spent, to, block.used);
        populate(to + recycled, block.used - recycled);
        buffer.append(block.mapping.data(), block.used);
        spent = std::move(block.mapping);
    }
    stream.blocks.clear();
}

// When both streams are large their strings are built at once: a copy runs at what one core can
// move, and with the writer gone the other core is free.
void finish_both(std::array<Stream, 2>& streams) {
    std::future<void> other;
    if (bytes_in_blocks(streams[0]) >= parallel_finish_min &&
        bytes_in_blocks(streams[1]) >= parallel_finish_min) {
        try {
            other = std::async(std::launch::async, [&streams] { finish(streams[1]); });
        } catch (const std::system_error&) {
            // No thread to be had: both are built here, one after the other.
        }
    }
    finish(streams[0]);
    if (other.valid()) {
        other.get();
    } else {
        finish(streams[1]);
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

DrainOutcome drain(std::array<Stream, 2>& streams, Blocks& blocks, const DrainBounds& limits) {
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
            if (const int error = read_available(streams[i], blocks); error != 0) {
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
    std::array<Stream, 2> streams{Stream{.fd = out_fd, .buffer = out, .length = out.size()},
                                  Stream{.fd = err_fd, .buffer = err, .length = err.size()}};
    Blocks blocks;
    const DrainOutcome outcome = drain(streams, blocks, bounds);
    // The blocks populated ahead are of no more use; freeing them now keeps them out of the peak.
    blocks.stop();
    finish_both(streams);
    return outcome;
}

}  // namespace terrakiln_preflight
