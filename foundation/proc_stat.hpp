#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/read_to_end.hpp"

namespace foundation {

// The fields of /proc/PID/stat the project looks at.
struct ProcStat {
    pid_t pid = 0;
    std::string comm;  // the kernel's name for the process, without its parentheses
    char state = '?';  // 'R', 'S', 'Z' (exited, not yet reaped), 'X' (dead), ...
    pid_t parent = 0;
};

// Parses "PID (COMM) STATE PPID ...". COMM may hold anything, even ") " or a newline, so it ends
// at the last ')'. Empty when the text has not that shape.
std::optional<ProcStat> parse_proc_stat(std::string_view text);

// /proc/PID/stat of `pid`, parsed; empty when the process is gone or the file cannot be read.
std::optional<ProcStat> read_proc_stat(pid_t pid);

// Up to `most` bytes of a file, read from its start to its end or to `most` (read_to_end's
// bound), with the errno of the open or of the read that failed (the bytes then are those read
// before it). For /proc files, whose size stat does not tell.
ReadToEnd read_proc_file(const std::string& path, std::size_t most);

// read_proc_file's bytes; empty when the file cannot be opened.
std::string read_file_head(const std::string& path, std::size_t most);

// The pids /proc lists now (its entries whose names are decimal numbers), in its order.
std::vector<pid_t> list_pids();

}  // namespace foundation
