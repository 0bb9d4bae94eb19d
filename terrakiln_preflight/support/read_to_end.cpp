/*
 * Collects a descriptor's bytes in pieces of at most 16 KiB, stopping at the cap, end of file or a
 * failed read.
 */
#include "terrakiln_preflight/support/read_to_end.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace terrakiln_preflight {

ReadToEnd read_to_end(int fd, std::size_t most) {
    ReadToEnd read;
    std::array<char, std::size_t{16} << 10U> chunk{};
    while (read.bytes.size() < most) {
        // Never asks past the cap, so later bytes stay unread in fd: with most at 20000, full
        // reads ask for 16384, then 3616.
        const std::size_t wanted = std::min(chunk.size(), most - read.bytes.size());
        const ssize_t got = ::read(fd, chunk.data(), wanted);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            read.error = errno;
            break;
        }
        if (got == 0) {
            break;
        }
        read.bytes.append(chunk.data(), static_cast<std::size_t>(got));
    }
    return read;
}

}  // namespace terrakiln_preflight
