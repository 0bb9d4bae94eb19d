#pragma once

#include "foundation/unique_fd.hpp"

namespace foundation {

struct Pipe {
    UniqueFd read_end;
    UniqueFd write_end;
};

// Opens a pipe with both ends close-on-exec, so a child started at the same moment by another
// thread inherits neither; a child gets an end only through a dup2 in its own start-up, which
// clears the flag. Returns 0 or the errno of the failure.
int open_pipe(Pipe& pipe) noexcept;

}  // namespace foundation
