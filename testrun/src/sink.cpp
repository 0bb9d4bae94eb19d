/*
 * Writes text to a file descriptor in full, hiding short writes and interrupted calls from the
 * sink built on it.
 */
#include "testrun/sink.hpp"

#include <unistd.h>

#include <cerrno>

namespace testrun {

std::error_code write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0) {
            // A signal arrived before any byte was written, so the same text is tried again.
            if (errno == EINTR) {
                continue;
            }
            return {errno, std::system_category()};
        }
        if (written == 0) {
            // No progress and no error: looping would spin forever.
            return std::make_error_code(std::errc::io_error);
        }
        // A write may take only part: 4 of 10 bytes leaves 6 for the next round.
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

std::error_code FdSink::write(std::string_view text) {
    return write_all(fd_, text);
}

bool FdSink::is_terminal() const {
    return ::isatty(fd_) == 1;
}

}  // namespace testrun
