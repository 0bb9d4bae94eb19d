#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "foundation/write_all.hpp"

namespace terrakiln_preflight::testing {

// Writes `contents` to a new file with the given mode. The descriptor is close-on-exec, so a
// child spawned meanwhile by another thread cannot keep the file busy for exec (ETXTBSY).
inline void write_file(const std::filesystem::path& path, std::string_view contents, mode_t mode) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) {
        throw std::runtime_error("open for writing failed: " + path.string());
    }
    const bool ok = foundation::write_all(fd, contents).complete();
    ::close(fd);
    if (!ok || ::chmod(path.c_str(), mode) != 0) {
        throw std::runtime_error("write failed: " + path.string());
    }
}

}  // namespace terrakiln_preflight::testing
