#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace foundation {

// How a write_all ended: every byte handed over, a write that failed, or one that took nothing.
struct WriteResult {
    int error = 0;             // the errno of the write that failed; 0 when none failed
    bool no_progress = false;  // a write took no bytes and reported no error

    [[nodiscard]] bool complete() const { return error == 0 && !no_progress; }
};

// Hands all of `size` bytes at `data` to `write_some` (shaped like write(2) on a fixed
// descriptor: called with a pointer and a count, it returns the count taken, or -1 with errno
// set), resuming from the first unwritten byte after a short write and repeating a call that a
// signal interrupted. It stops at the first other error. A call that takes 0 bytes sets no errno
// and would loop forever if repeated, so it ends the write with `no_progress`.
template <class WriteSome>
WriteResult write_all_with(const void* data, std::size_t size, WriteSome&& write_some) {
    const char* next = static_cast<const char*>(data);
    std::size_t left = size;
    while (left > 0) {
        const ssize_t taken = write_some(next, left);
        if (taken < 0) {
            const int error_number = errno;
            if (error_number == EINTR) {
                continue;
            }
            return {.error = error_number, .no_progress = false};
        }
        if (taken == 0) {
            return {.error = 0, .no_progress = true};
        }
        next += taken;
        left -= static_cast<std::size_t>(taken);
    }
    return {};
}

// write_all_with on write(2) to `fd`.
WriteResult write_all(int fd, std::string_view bytes);
WriteResult write_all(int fd, std::span<const std::uint8_t> bytes);

}  // namespace foundation
