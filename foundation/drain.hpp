#pragma once

#include <poll.h>

#include <array>
#include <chrono>
#include <concepts>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "foundation/exit_watch.hpp"
#include "foundation/unique_fd.hpp"

namespace foundation {

// Appends each stream's bytes to its own string. With a limit, the drain stops once a stream
// holds more than `limit` bytes: each string then holds at most one read (64 KiB) more.
class CaptureSink {
  public:
    // `second` may be null for a drain of one stream.
    CaptureSink(std::string& first, std::string* second, std::size_t limit = 0)
        : streams_{&first, second}, limit_(limit) {}

    // The next bytes of stream `index` (its place in the descriptors handed to the drain).
    // False stops the drain at once, with DrainEnd::sink_full.
    bool take(std::size_t index, std::string_view bytes);

    // The stream that passed the limit, if one did.
    std::optional<std::size_t> overflowed() const { return overflowed_; }

  private:
    std::array<std::string*, 2> streams_;
    std::size_t limit_;
    std::optional<std::size_t> overflowed_;
};

// What may end a drain before every pipe has reached end of file.
struct DrainBounds {
    // Readable once the run is cancelled; -1: never.
    int cancel_fd = -1;
    // The writer whose pipes these are. Once it has exited, its pipes may stay open for
    // `holder_grace` only: longer means a process it started still holds them. Null: no bound.
    const ExitWatch* writer = nullptr;
    std::chrono::milliseconds holder_grace{0};
    // No reading past this.
    std::optional<ExitWatch::Clock::time_point> deadline{};
};

enum class DrainEnd {
    both_ended,  // every pipe reached end of file
    cancelled,
    deadline,
    held_after_exit,  // the writer exited, a pipe stayed open through the grace period
    sink_full,        // the sink refused more
};

struct DrainOutcome {
    int error =
        0;  // errno of the first failed poll, fcntl, read or write; `end` is then meaningless
    DrainEnd end = DrainEnd::both_ended;
};

// The reading half of drain_pipes, apart from where the bytes go. Each next() hands out the next
// piece read (valid until the following call) or the end of the drain.
class PipeDrain {
  public:
    PipeDrain(std::span<const int> fds, const DrainBounds& bounds);
    PipeDrain(const PipeDrain&) = delete;
    PipeDrain& operator=(const PipeDrain&) = delete;
    ~PipeDrain();

    struct Step {
        std::optional<DrainOutcome> end{};  // set once the drain is over
        std::size_t index = 0;              // which stream `bytes` came from
        std::string_view bytes{};
    };
    Step next();

  private:
    static constexpr std::size_t max_streams = 2;
    static constexpr std::size_t chunk_size = std::size_t{64} * 1024;
    class Watch;

    bool open() const;

    // Each entry -1 once at end of file (which also makes poll skip it).
    std::array<int, max_streams> streams_{-1, -1};
    std::array<pollfd, max_streams + 2> polled_{};
    std::size_t next_ = max_streams;  // the stream to look at next in this round of poll
    bool round_done_ = false;
    int error_ = 0;
    std::unique_ptr<Watch> watch_;
    std::array<char, chunk_size> chunk_{};
};

// What a drain hands its bytes to: take() gets each piece of stream `index` as it arrives, and
// false from it stops the drain at once, with DrainEnd::sink_full.
template <typename Sink>
concept DrainTarget = requires(Sink& sink, std::size_t index, std::string_view bytes) {
    { sink.take(index, bytes) } -> std::same_as<bool>;
};

// Reads the pipe read ends (one or two) together until each has reached end of file, handing
// every piece to `sink` as it arrives, so a writer that fills one pipe while the other stays
// quiet never stalls. Each pipe is read through one fixed 64 KiB chunk, at most one chunk per
// ready pipe per round of poll, so the cancellation and the deadline are looked at again
// between any two reads however fast the writer fills its pipe. The descriptors are switched
// to non-blocking mode. Stops early, with what arrived so far in the sink, as `bounds`
// and the sink say, or at the first failure, whose errno it returns.
template <DrainTarget Sink>
DrainOutcome drain_pipes(std::span<const int> fds, Sink& sink, const DrainBounds& bounds = {}) {
    PipeDrain drain(fds, bounds);
    for (;;) {
        const PipeDrain::Step step = drain.next();
        if (step.end) {
            return *step.end;
        }
        if (!sink.take(step.index, step.bytes)) {
            return {0, DrainEnd::sink_full};
        }
    }
}

}  // namespace foundation
