#pragma once

#include <chrono>

namespace foundation {

// The clock of every deadline, grace and bound in the project's waits: monotonic, so a change of
// the wall clock neither cuts a wait short nor stretches it.
using Clock = std::chrono::steady_clock;

}  // namespace foundation
