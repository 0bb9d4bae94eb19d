#pragma once

#include <string>

namespace foundation {

// Async-signal-safe: puts `signal` back to its default disposition.
void set_default_disposition(int signal) noexcept;

// Async-signal-safe: ends the process by `signal` as if nothing had handled it (default
// disposition, unblocked on this thread, raised), so that a shell sees 128 + n; should the
// signal not end it, it exits with 128 + n all the same.
[[noreturn]] void end_by_signal(int signal) noexcept;

// "SIGINT", "SIGTERM", "SIGHUP", otherwise "signal N".
std::string signal_name(int signal);

}  // namespace foundation
