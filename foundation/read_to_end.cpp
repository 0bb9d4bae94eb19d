/*
 * Supplies read(2) on one descriptor to read_to_end_with, which does the looping.
 */
#include "foundation/read_to_end.hpp"

#include <unistd.h>

namespace foundation {

ReadToEnd read_to_end(int fd, std::size_t most) {
    return read_to_end_with(most,
                            [fd](char* into, std::size_t size) { return ::read(fd, into, size); });
}

}  // namespace foundation
