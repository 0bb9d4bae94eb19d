/*
 * Loads a regular file into memory whole. The size is fixed when the file is opened, read_file
 * allocates that much room, and read_all fills it and then confirms that the file ends there.
 * Reading moves the descriptor's offset and nothing rewinds it, so a file that isn't empty can be
 * read through one InputFile only once.
 */
#include "file_bytes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

namespace terrakiln {
namespace {

Error os_error(const char* what, int error) {
    return Error{std::string(what) + ": " + std::strerror(error)};
}

}  // namespace

Result<InputFile> InputFile::open(const std::filesystem::path& path) {
    // O_NONBLOCK keeps a FIFO planted in place of an archive from hanging the open.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd.valid()) {
        return os_error("cannot be opened", errno);
    }
    struct stat info {};
    // Asks the descriptor, not the path, so the checks hold for the very file that will be read
    // even if its name is replaced.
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
    return InputFile(std::move(fd), static_cast<std::size_t>(size));
}

Status InputFile::read_all(std::span<std::byte> into, const ReadObserver& observer,
                           std::size_t stretch) {
    // A zero stretch would make each read ask for 0 bytes, which looks like end of file.
    if (into.size() != size_ || stretch == 0) {
        return Error{"internal error: a read buffer that does not fit the file"};
    }
    std::size_t filled = 0;
    std::size_t observed = 0;
    while (filled < size_) {
        // Stops at the stretch boundary even after short reads: with a stretch of 8 and 5 bytes
        // in, it asks for 3. A 20-byte file reaches the observer as 8, 8 and 4.
        const std::size_t want = std::min(stretch - (filled - observed), size_ - filled);
        const ssize_t got = ::read(fd_.get(), into.data() + filled, want);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            return os_error("cannot be read", errno);
        }
        if (got == 0) {
            break;
        }
        filled += static_cast<std::size_t>(got);
        if (filled - observed == stretch || filled == size_) {
            if (observer) {
                observer(ByteView(into.data() + observed, filled - observed));
            }
            observed = filled;
        }
    }
    // The loop never asks for more than size_ bytes, so growth shows only by trying one more.
    std::byte probe{};
    ssize_t extra = 0;
    do {
        extra = ::read(fd_.get(), &probe, 1);
    } while (extra < 0 && errno == EINTR);
    if (filled != size_ || extra > 0) {
        return Error{"changed size while it was being read"};
    }
    return {};
}

Result<FileBytes> read_file(const std::filesystem::path& path) {
    auto file = InputFile::open(path);
    if (!file) {
        return file.error();
    }
    FileBytes bytes(file.value().size());
    if (auto read = file.value().read_all(bytes.room()); !read) {
        return read.error();
    }
    return bytes;
}

}  // namespace terrakiln
