#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "terrakiln_preflight/harness/exit_watch.hpp"

namespace terrakiln_preflight {

// What may end a drain before both pipes have reached end of file.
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
    both_ended,  // both pipes reached end of file
    cancelled,
    deadline,
    held_after_exit,  // the writer exited, a pipe stayed open through the grace period
};

struct DrainOutcome {
    int error = 0;  // errno of the first failed poll, fcntl or read; `end` is then meaningless
    DrainEnd end = DrainEnd::both_ended;
};

// Reads the two pipe read ends together until both have reached end of file, appending each
// one's bytes to its own buffer, so a writer that fills one pipe while the other stays quiet
// never stalls. Both descriptors are switched to non-blocking mode. Returns 0, or the errno of
// the first failed poll, fcntl or read (the buffers then hold what had arrived so far).
int drain_pipes(int out_fd, int err_fd, std::string& out, std::string& err);

// The same, stopping early (with the bytes so far in the buffers) as `bounds` say.
DrainOutcome drain_pipes(int out_fd, int err_fd, std::string& out, std::string& err,
                         const DrainBounds& bounds);

}  // namespace terrakiln_preflight
