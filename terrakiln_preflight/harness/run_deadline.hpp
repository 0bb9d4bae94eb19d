#pragma once

#include <chrono>
#include <optional>

#include "foundation/clock.hpp"
#include "foundation/exit_watch.hpp"

namespace terrakiln_preflight {

// When a run started at `now` and bounded by `limit` must be over; nothing for no limit (zero).
// A limit beyond what the clock can count from `now` saturates at the clock's end: summed as
// nanoseconds it would wrap into the past, and every run would be "past the run limit".
inline std::optional<foundation::Clock::time_point> run_deadline(foundation::Clock::time_point now,
                                                                 std::chrono::seconds limit) {
    using Clock = foundation::Clock;
    if (limit.count() <= 0) {
        return std::nullopt;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::seconds>(Clock::time_point::max() - now);
    if (limit >= left) {
        return Clock::time_point::max();
    }
    return now + limit;
}

}  // namespace terrakiln_preflight
