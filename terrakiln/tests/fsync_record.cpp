#include "terrakiln/tests/fsync_record.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <system_error>

namespace terrakiln::testing {
namespace {

std::mutex record_mutex;
FsyncRecord* active = nullptr;  // guarded by record_mutex

}  // namespace

FsyncRecord::FsyncRecord() {
    const std::lock_guard<std::mutex> lock(record_mutex);
    active = this;
}

FsyncRecord::~FsyncRecord() {
    const std::lock_guard<std::mutex> lock(record_mutex);
    active = nullptr;
}

std::vector<std::filesystem::path> FsyncRecord::synced() const {
    const std::lock_guard<std::mutex> lock(record_mutex);
    return synced_;
}

void FsyncRecord::note(int fd) {
    const std::lock_guard<std::mutex> lock(record_mutex);
    if (active == nullptr) {
        return;
    }
    std::error_code error;
    const std::filesystem::path path =
        std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
    active->synced_.push_back(error ? std::filesystem::path("(fd " + std::to_string(fd) + ")")
                                    : path);
}

}  // namespace terrakiln::testing

// This executable's fsync, in front of the C library's (the next one the dynamic linker finds).
// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name,cert-dcl58-cpp)
extern "C" int fsync(int fd) {
    terrakiln::testing::FsyncRecord::note(fd);
    using Fsync = int (*)(int);
    static const auto next = reinterpret_cast<Fsync>(::dlsym(RTLD_NEXT, "fsync"));
    if (next == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    return next(fd);
}
