#pragma once

#include <cstddef>
#include <limits>
#include <string>

namespace terrakiln_preflight {

// What read_to_end brought in: the bytes, and the errno of the read that failed (0 when none
// did; the bytes are then those read before it).
struct ReadToEnd {
    std::string bytes;
    int error = 0;
};

// Reads `fd` from its offset until end of file, or until `most` bytes are held, repeating a read
// that a signal interrupted. The suite's one read loop: the digests of its archives and the
// sidecar it reads back both take their bytes through it.
ReadToEnd read_to_end(int fd, std::size_t most = std::numeric_limits<std::size_t>::max());

}  // namespace terrakiln_preflight
