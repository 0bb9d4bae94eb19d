#pragma once

#include <string>

namespace testrun {

// Cancellation of the whole run by SIGINT, SIGTERM or SIGHUP. test_main_static() watches for
// them: after the first one no new test starts, the running tests are expected to stop soon
// (releasing what they own as they unwind), the report ends with the results so far and a line
// naming the signal, and the process then ends by that signal. A second signal ends the process
// at once.

// A descriptor that becomes readable when the run is cancelled and stays readable from then on,
// for test code that waits in poll() to wait on too. -1 when the runner does not watch for
// signals (the run can then not be cancelled; poll() skips a negative descriptor). It belongs
// to the runner: never read from it or close it.
int cancellation_fd() noexcept;

// True once the run has been cancelled.
bool cancelled() noexcept;

// The signal that cancelled the run, 0 while it has not been cancelled.
int cancellation_signal() noexcept;

// "interrupted by SIGTERM" (or the signal that cancelled the run).
std::string interrupted_message();

// Stops the running test with interrupted_message() once the run has been cancelled; does
// nothing before.
void stop_if_cancelled();

}  // namespace testrun
