/*
 * Writes text to file descriptors and reports failure as a std::error_code, empty on success;
 * FdSink goes through the same write_all.
 */
#include "testrun/sink.hpp"

#include <unistd.h>

#include "foundation/write_all.hpp"

namespace testrun {

std::error_code write_all(int fd, std::string_view text) {
    const foundation::WriteResult written = foundation::write_all(fd, text);
    if (written.no_progress) {
        // No error to quote; repeating the write would spin forever.
        return std::make_error_code(std::errc::io_error);
    }
    if (written.error != 0) {
        return {written.error, std::system_category()};
    }
    return {};
}

std::error_code FdSink::write(std::string_view text) {
    return write_all(fd_, text);
}

bool FdSink::is_terminal() const {
    // isatty also returns 0 on error, so a bad descriptor counts as no terminal.
    return ::isatty(fd_) == 1;
}

}  // namespace testrun
