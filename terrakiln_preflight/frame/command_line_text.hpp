#pragma once

#include <cstddef>
#include <string>

namespace terrakiln_preflight {

// How many bytes of a process's command line a message quotes; past it the text is cut and
// "..." follows, so one runaway argument list cannot flood standard error.
inline constexpr std::size_t command_line_quote_bytes = 256;

// A process's command line as /proc/PID/cmdline holds it (arguments each ended by a NUL), made
// into one line of text: NUL separators become spaces, trailing NULs go, the text is cut after
// command_line_quote_bytes (then "..." follows), ill-formed UTF-8 becomes U+FFFD and any other
// control character '?'. Empty when `raw` holds no argument.
std::string command_line_text(std::string raw);

// The command line of process `pid` as command_line_text() shows it; when the kernel has none
// (a process that is exiting, or one that cleared its arguments) its name in brackets, as ps
// shows it, and "[?]" when even that cannot be read.
std::string command_line_of(int pid);

}  // namespace terrakiln_preflight
