/*
 * Opens the sidecar inside an already open directory, checks the descriptor it got, and reads the
 * file whole into a string. Each failure comes back as an Error whose text begins with the
 * caller's `shown`; the text itself is returned unparsed.
 */
#include "terrakiln/src/sidecar_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/errno_text.hpp"
#include "foundation/unique_fd.hpp"
#include "terrakiln/src/sidecar.hpp"

namespace terrakiln {
namespace {

// Far above the sidecar of a bake of every possible landblock (65,536 ids of 7 bytes and
// 65,536 lines of 87 bytes for their scenery files' digests: under 6 MB).
constexpr off_t kMaxSidecarBytes = off_t{16} << 20U;

}  // namespace

Result<std::string> read_sidecar(int out_fd, const std::string& shown) {
    const foundation::UniqueFd fd(
        ::openat(out_fd, kSidecarName, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (!fd.valid()) {
        return Error{shown + (errno == ENOENT
                                  ? " is missing: the output holds no finished bake"
                                  : " cannot be opened: " + foundation::errno_text(errno))};
    }
    struct stat info {};
    // Asked of the open descriptor, so type and size belong to the file read below, even if the
    // name is replaced meanwhile.
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_size > kMaxSidecarBytes) {
        return Error{shown + " is not a sidecar this tool wrote (not a regular file of at most " +
                     std::to_string(kMaxSidecarBytes) + " bytes)"};
    }
    // The spare byte makes growth visible: for a reported 100 bytes the buffer holds 101, and
    // filling the last one means the file grew. An empty file still gets one read, which returns
    // 0.
    std::string text(static_cast<std::size_t>(info.st_size) + 1, '\0');
    std::size_t filled = 0;
    while (filled < text.size()) {
        const ssize_t got = ::read(fd.get(), text.data() + filled, text.size() - filled);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return Error{shown + " cannot be read: " + foundation::errno_text(errno)};
        }
        if (got == 0) {
            break;
        }
        filled += static_cast<std::size_t>(got);
    }
    if (filled > static_cast<std::size_t>(info.st_size)) {
        return Error{shown + " grew while it was being read"};
    }
    // Drops the spare byte, and the unfilled tail if the file shrank meanwhile.
    text.resize(filled);
    return text;
}

}  // namespace terrakiln
