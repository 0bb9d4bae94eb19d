#pragma once

#include <string>

namespace terrakiln {

// How the tool meets SIGINT, SIGTERM and SIGHUP.
//
// Until a bake has something of its own in the output, a signal ends the process at once: there
// is nothing to undo. Once defer_interruptions() has been called, the first signal is only
// recorded; the bake sees it through interruption(), stops its workers, removes its temporaries
// and returns, and end_if_interrupted() then ends the process by that same signal, so a shell
// sees 128 + n. A second signal, of any of the three, ends the process at once.
//
// Also ignores SIGXFSZ, so that a file over the size limit is a write error (EFBIG) the bake
// reports and cleans up after, never a death that leaves temporaries behind.
void install_signal_handling();

// From here on a signal is recorded, not obeyed at once. A second signal then ends the process
// at once after writing `second_signal_note` (a whole line) to standard error: what the bake
// leaves when it cannot clean up.
void defer_interruptions(std::string second_signal_note);

// The signal recorded since defer_interruptions(), or 0.
int interruption();

// Ends the process by the recorded signal, if there is one; a signal after this ends it at once.
// Call it once nothing of the bake is left to clean up.
void end_if_interrupted();

}  // namespace terrakiln
