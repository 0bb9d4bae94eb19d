#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "foundation/clock.hpp"
#include "foundation/exit_watch.hpp"
#include "foundation/unique_fd.hpp"

namespace foundation {

// What a drain hands its bytes to.
class DrainSink {
  public:
    // The next bytes of stream `index` (its place in the descriptors handed to the drain), as
    // they arrive. False stops the drain at once, with DrainEnd::sink_full.
    virtual bool take(std::size_t index, std::string_view bytes) = 0;

  protected:
    DrainSink() = default;
    DrainSink(const DrainSink&) = default;
    DrainSink& operator=(const DrainSink&) = default;
    ~DrainSink() = default;
};

// Appends each stream's bytes to its own string. With a limit, the drain stops once a stream
// holds more than `limit` bytes: each string then holds at most one read (64 KiB) more.
class CaptureSink final : public DrainSink {
  public:
    // `second` may be null for a drain of one stream.
    CaptureSink(std::string& first, std::string* second, std::size_t limit = 0)
        : streams_{&first, second}, limit_(limit) {}

    bool take(std::size_t index, std::string_view bytes) override;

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
    std::optional<Clock::time_point> deadline{};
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

// Reads the pipe read ends (one or two) together until each has reached end of file, handing
// every piece to `sink` as it arrives, so a writer that fills one pipe while the other stays
// quiet never stalls. Each pipe is read through one fixed 64 KiB chunk, at most one chunk per
// ready pipe per round of poll, so the cancellation and the deadline are looked at again
// between any two reads however fast the writer fills its pipe. The descriptors are switched
// to non-blocking mode. Stops early, with what arrived so far in the sink, as `bounds`
// and the sink say, or at the first failure, whose errno it returns.
DrainOutcome drain_pipes(std::span<const int> fds, DrainSink& sink, const DrainBounds& bounds = {});

}  // namespace foundation
