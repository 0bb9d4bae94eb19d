/*
 * Creates a pipe and hands its descriptors to the Pipe's two owners, untouched if pipe2 fails.
 */
#include "foundation/pipe.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace foundation {

int open_pipe(Pipe& pipe) noexcept {
    std::array<int, 2> fds{-1, -1};
    if (::pipe2(fds.data(), O_CLOEXEC) != 0) {
        return errno;
    }
    pipe.read_end.reset(fds[0]);
    pipe.write_end.reset(fds[1]);
    return 0;
}

}  // namespace foundation
