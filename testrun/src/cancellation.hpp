#pragma once

#include <cstddef>
#include <string>

#include "foundation/signal_end.hpp"

namespace testrun::detail {

// Starts watching for SIGINT, SIGTERM and SIGHUP; call before any thread starts. A signal that
// the process inherited as ignored stays ignored (as under nohup). Does nothing on a second
// call. Returns false when the watch cannot be set up; the run then goes on uncancellable.
bool watch_for_cancellation() noexcept;

// Stops watching (the signals get their default disposition back). When the run was cancelled,
// ends the process by the signal that cancelled it, so that a shell sees 128+n; otherwise
// returns.
void end_if_cancelled() noexcept;

// The report's closing line for a cancelled run, e.g. "test run interrupted by SIGTERM" and,
// when some selected tests never started, "; 2 tests not run".
std::string interrupted_line(int signal, std::size_t not_run);

// "SIGINT", "SIGTERM", "SIGHUP", or "signal N" for any other.
using foundation::signal_name;

}  // namespace testrun::detail
