#pragma once

#include <string>

#include "terrakiln/src/result.hpp"

namespace terrakiln {

// The text of the sidecar in the output directory open as `out_fd`, or the one line, naming it
// as `shown`, that says why there is none to read: missing, not a regular file (opened without
// following a link and without blocking, so a FIFO in its place is refused, not waited on), over
// the size of any sidecar this tool writes, or unreadable.
Result<std::string> read_sidecar(int out_fd, const std::string& shown);

}  // namespace terrakiln
