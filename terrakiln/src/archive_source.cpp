/*
 * Serves archive bytes by offset, from memory or from a regular file held open, and streams a
 * whole source through one buffer. A FileSource fixes its size and identity at open and measures
 * every later check against them. Its reads carry their own offset, so threads can share the
 * descriptor without sharing a file position. read() only answers false; the reason is kept under
 * a mutex, where the first failure wins, and read_failure() hands it out.
 */
#include "terrakiln/src/archive_source.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>

#include "foundation/errno_text.hpp"

namespace terrakiln {
namespace {

Error os_error(const char* what, int error) {
    return Error{std::string(what) + ": " + foundation::errno_text(error)};
}

FileIdentity identity_of(const struct stat& info) {
    return FileIdentity{info.st_dev, info.st_ino, static_cast<std::uint64_t>(info.st_size),
                        static_cast<std::int64_t>(info.st_mtim.tv_sec),
                        static_cast<std::int64_t>(info.st_mtim.tv_nsec)};
}

}  // namespace

bool MemorySource::read(std::uint64_t offset, std::span<std::byte> into) const {
    // Subtracting after the first test avoids overflow in offset + size. With 10 bytes held,
    // offset 8 and a 3-byte span fail because 3 > 2, while offset 10 with an empty span passes.
    if (offset > bytes_.size() || into.size() > bytes_.size() - offset) {
        return false;
    }
    std::memcpy(into.data(), bytes_.data() + offset, into.size());
    return true;
}

bool stream_in_order(const ArchiveSource& source, std::size_t buffer_size,
                     const std::function<bool(std::uint64_t, ByteView)>& visit) {
    const std::uint64_t size = source.size();
    // A small archive needs no more room than its size.
    buffer_size = static_cast<std::size_t>(
        std::clamp<std::uint64_t>(size, 1, std::max<std::size_t>(buffer_size, 1)));
    const auto buffer = std::make_unique_for_overwrite<std::byte[]>(buffer_size);
    // The buffer holds at least one byte, so each round advances. A 10-byte source with a 4-byte
    // buffer is visited as 4, 4 and 2 bytes; an empty source is never visited.
    for (std::uint64_t at = 0; at < size;) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer_size, size - at));
        const std::span<std::byte> piece(buffer.get(), want);
        if (!source.read(at, piece) || !visit(at, piece)) {
            return false;
        }
        at += want;
    }
    // Growth found here does not make the result false: a FileSource records it as a failure,
    // which the caller has to ask for.
    source.check_ends_at_size();
    return true;
}

Result<std::unique_ptr<FileSource>> FileSource::open(const std::filesystem::path& path,
                                                     PreadFunction pread) {
    // O_NONBLOCK keeps a FIFO planted in place of an archive from hanging the open.
    foundation::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd.valid()) {
        return os_error("cannot be opened", errno);
    }
    struct stat info {};
    // Examines the descriptor, not the path, so the file that is checked is the one that will be
    // read.
    if (::fstat(fd.get(), &info) != 0) {
        return os_error("cannot be examined", errno);
    }
    if (!S_ISREG(info.st_mode)) {
        return Error{"is not a regular file"};
    }
    const auto size = static_cast<std::uint64_t>(info.st_size);
    if (size > std::numeric_limits<std::uint32_t>::max()) {
        return Error{"is " + std::to_string(size) +
                     " bytes long, more than an archive's 32-bit size field can describe"};
    }
    return std::unique_ptr<FileSource>(
        new FileSource(std::move(fd), path, identity_of(info), pread != nullptr ? pread : ::pread));
}

bool FileSource::read(std::uint64_t offset, std::span<std::byte> into) const {
    std::size_t filled = 0;
    while (filled < into.size()) {
        // pread may return fewer bytes than asked, so each round continues behind what is already
        // filled.
        const ssize_t got = pread_(fd_.get(), into.data() + filled, into.size() - filled,
                                   static_cast<off_t>(offset + filled));
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            fail(os_error("cannot be read", errno), false);
            return false;
        }
        // At least one byte was asked for, so zero means the file now ends before its opened size.
        if (got == 0) {
            fail(Error{kChangedWhileRead}, true);
            return false;
        }
        filled += static_cast<std::size_t>(got);
    }
    return true;
}

void FileSource::check_ends_at_size() const {
    std::byte past{};
    // Probes one byte at the opened size. An end of file or an error there records nothing.
    if (!read_failure() && pread_(fd_.get(), &past, 1, static_cast<off_t>(size())) > 0) {
        fail(Error{kChangedWhileRead}, true);
    }
}

void FileSource::fail(Error error, bool size_changed) const {
    const std::lock_guard lock(failure_lock_);
    // A later failure, perhaps from another thread, is dropped together with its flag, so both
    // describe the same event.
    if (!failure_) {
        failure_ = std::move(error);
        size_changed_ = size_changed;
    }
}

std::optional<Error> FileSource::read_failure() const {
    const std::lock_guard lock(failure_lock_);
    return failure_;
}

Status FileSource::check_unchanged() const {
    struct stat open_info {};
    struct stat path_info {};
    // The descriptor shows a rewrite in place; the path shows another file renamed over the name,
    // which the descriptor alone would miss.
    if (::fstat(fd_.get(), &open_info) != 0 || ::stat(path_.c_str(), &path_info) != 0 ||
        !(identity_of(open_info) == identity_) || open_info.st_dev != path_info.st_dev ||
        open_info.st_ino != path_info.st_ino) {
        return Error{kChangedWhileRead};
    }
    return {};
}

}  // namespace terrakiln
