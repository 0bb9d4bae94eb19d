#pragma once

#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <limits>
#include <string>

namespace foundation {

// What a read to the end brought in.
struct ReadToEnd {
    std::string bytes;  // in the order read; after a failed read, those read before it
    int error = 0;      // the errno of the read that failed; 0 when none did
};

// The first read asks for this much; each later one for as much as is held, so a large source
// takes few reads and a small one no large buffer.
inline constexpr std::size_t read_to_end_first_chunk = std::size_t{16} << 10U;

// Reads from `read_some` (shaped like read(2) on a fixed descriptor: called with a pointer and
// a count, it returns the count read, 0 at end of file, or -1 with errno set) until end of file
// or until `most` bytes are held, repeating a call that a signal interrupted. It stops at the
// first other error, keeping what came before it. It never asks for more than `most` bytes in
// all, so a source longer than `most` keeps the rest for the next reader.
//
// The bound is also how a caller learns that a source holds more than it may: to refuse one
// larger than N bytes, or one that grew past the N bytes stat gave, pass N + 1; holding N + 1
// bytes then is the sign, and no more than one byte beyond N was read.
template <class ReadSome>
ReadToEnd read_to_end_with(std::size_t most, ReadSome&& read_some) {
    ReadToEnd read;
    std::size_t held = 0;
    while (held < most) {
        if (held == read.bytes.size()) {
            const std::size_t room = std::min(most - held, std::max(held, read_to_end_first_chunk));
            read.bytes.resize(held + room);
        }
        const ssize_t got = read_some(read.bytes.data() + held, read.bytes.size() - held);
        if (got < 0) {
            const int error_number = errno;
            if (error_number == EINTR) {
                continue;
            }
            read.error = error_number;
            break;
        }
        if (got == 0) {
            break;
        }
        held += static_cast<std::size_t>(got);
    }
    read.bytes.resize(held);
    return read;
}

// read_to_end_with on read(2) from `fd`, from its offset. Unbounded by default: for a source
// that ends by itself (a file, a pipe whose writers close); a pipe that never ends blocks it, as
// any read would.
ReadToEnd read_to_end(int fd, std::size_t most = std::numeric_limits<std::size_t>::max());

}  // namespace foundation
