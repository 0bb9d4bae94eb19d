#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>

#include <filesystem>

#include "foundation/unique_fd.hpp"

namespace faults {

// Sets or clears the immutable mark of the file `path` (root only): while it is set, not even
// root may unlink the file. False when the file system or the caller's rights refuse.
inline bool mark_immutable(const std::filesystem::path& path, bool immutable) {
    const foundation::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    int flags = 0;
    if (!fd.valid() || ::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) != 0) {
        return false;
    }
    flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    return ::ioctl(fd.get(), FS_IOC_SETFLAGS, &flags) == 0;
}

}  // namespace faults
