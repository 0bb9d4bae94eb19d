#include "file_bytes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "unique_fd.hpp"

namespace terrakiln {
namespace {

Error os_error(const char* what, int error) {
    return Error{std::string(what) + ": " + std::strerror(error)};
}

}  // namespace

Result<FileBytes> read_file(const std::filesystem::path& path) {
    // O_NONBLOCK keeps a FIFO planted in place of an archive from hanging the open.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd.valid()) {
        return os_error("cannot be opened", errno);
    }
    struct stat info {};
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
    auto data = std::make_unique_for_overwrite<std::byte[]>(size == 0 ? 1 : size);
    std::size_t filled = 0;
    while (filled < size) {
        const ssize_t got = ::read(fd.get(), data.get() + filled, size - filled);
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
    }
    std::byte probe{};
    ssize_t extra = 0;
    do {
        extra = ::read(fd.get(), &probe, 1);
    } while (extra < 0 && errno == EINTR);
    if (filled != size || extra > 0) {
        return Error{"changed size while it was being read"};
    }
    return FileBytes(std::move(data), filled);
}

}  // namespace terrakiln
