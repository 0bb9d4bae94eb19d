/*
 * Hashes one file of an open directory and sorts whatever stands under the name into hashed,
 * missing, not regular or unreadable. The name is opened first and its type then read through the
 * descriptor, so the type checked belongs to the very object whose bytes are hashed. Trouble with
 * the file comes back as a FileHash value; the Result's error carries only failures of the digest.
 */
#include "terrakiln/src/file_hash.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>

#include "foundation/errno_text.hpp"
#include "foundation/unique_fd.hpp"
#include "terrakiln/src/sha256.hpp"

namespace terrakiln {
namespace {

const char* kind_of(mode_t mode) {
    switch (mode & S_IFMT) {
        case S_IFDIR:
            return "a directory";
        case S_IFLNK:
            return "a symbolic link";
        case S_IFIFO:
            return "a FIFO";
        case S_IFSOCK:
            return "a socket";
        case S_IFCHR:
            return "a character device";
        case S_IFBLK:
            return "a block device";
        default:
            return "not a regular file";
    }
}

FileHash found(FileHash::State state, std::string what) {
    return FileHash{state, {}, std::move(what)};
}

}  // namespace

Result<FileHash> hash_file_at(int dir_fd, const std::string& name) {
    const foundation::UniqueFd fd(
        ::openat(dir_fd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (!fd.valid()) {
        // Kept before fstatat, which may overwrite errno.
        const int why = errno;
        struct stat info {};
        if (why == ENOENT) {
            return found(FileHash::State::kMissing, {});
        }
        // Some kinds fail at the open itself: with O_NOFOLLOW a symbolic link gives ELOOP, and a
        // socket cannot be opened either. A look at the entry, without following it, names the
        // kind instead of the bare error.
        if (::fstatat(dir_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            !S_ISREG(info.st_mode)) {
            return found(FileHash::State::kNotRegular, kind_of(info.st_mode));
        }
        return found(FileHash::State::kUnreadable, foundation::errno_text(why));
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        return found(FileHash::State::kUnreadable, foundation::errno_text(errno));
    }
    // A directory or, thanks to O_NONBLOCK, a FIFO without a writer can be opened for reading, so
    // this test is what keeps them from the read loop.
    if (!S_ISREG(info.st_mode)) {
        return found(FileHash::State::kNotRegular, kind_of(info.st_mode));
    }
    auto digest = Sha256::start();
    if (!digest) {
        return digest.error();
    }
    // A scenery file is a few kilobytes: one buffer per thread serves every file it hashes.
    thread_local std::array<std::byte, std::size_t{64} << 10U> buffer;
    while (true) {
        const ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return found(FileHash::State::kUnreadable, foundation::errno_text(errno));
        }
        if (got == 0) {
            break;
        }
        if (auto fed =
                digest.value().update(ByteView(buffer.data(), static_cast<std::size_t>(got)));
            !fed) {
            return fed.error();
        }
    }
    auto hex = digest.value().finish_hex();
    if (!hex) {
        return hex.error();
    }
    return FileHash{FileHash::State::kHashed, std::move(hex).value(), {}};
}

}  // namespace terrakiln
