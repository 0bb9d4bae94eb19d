/*
 * Stands in front of four C library calls, fsync, syncfs, renameat and renameat2, and logs each
 * one before passing it on unchanged. A wrapper first hands its arguments to a static note
 * function, which turns descriptors into paths and appends an event to the live FsyncRecord, if
 * there is one; it then calls the next definition of the same name. One mutex guards both the
 * pointer to the live record and its events, so calls from several threads end up in one order.
 */
#include "terrakiln/tests/fsync_record.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <system_error>

namespace terrakiln::testing {
namespace {

std::mutex record_mutex;
FsyncRecord* active = nullptr;  // guarded by record_mutex

std::filesystem::path path_of(int fd) {
    // AT_FDCWD is a marker, not an open descriptor, so it has no entry under /proc/self/fd.
    if (fd == AT_FDCWD) {
        std::error_code error;
        return std::filesystem::current_path(error);
    }
    std::error_code error;
    const std::filesystem::path path =
        std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
    // A failed lookup gives a placeholder such as "(fd 9)", so the event is kept instead of lost.
    return error ? std::filesystem::path("(fd " + std::to_string(fd) + ")") : path;
}

std::filesystem::path joined(int dir, const char* name) {
    const std::filesystem::path given(name);
    // An absolute name makes the directory descriptor irrelevant, as in renameat itself.
    return given.is_absolute() ? given : path_of(dir) / given;
}

// The next definition of `name` after this executable's, as the dynamic linker finds it.
template <class Function>
Function next_of(const char* name) {
    // RTLD_NEXT skips this executable's own definition; finding that one would make the wrapper
    // call itself for ever.
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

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
    std::vector<std::filesystem::path> paths;
    for (const SyncEvent& event : events_) {
        if (event.kind == SyncEvent::Kind::kFsync) {
            paths.push_back(event.path);
        }
    }
    return paths;
}

std::vector<SyncEvent> FsyncRecord::events() const {
    const std::lock_guard<std::mutex> lock(record_mutex);
    return events_;
}

void FsyncRecord::note_fsync(int fd) {
    const std::lock_guard<std::mutex> lock(record_mutex);
    if (active != nullptr) {
        // The path is looked up now, while the descriptor is open, since its number may later be
        // reused. The lock is held meanwhile and is not recursive, so path_of must not reach a
        // wrapped call.
        active->events_.push_back({SyncEvent::Kind::kFsync, path_of(fd), {}});
    }
}

void FsyncRecord::note_syncfs(int fd) {
    const std::lock_guard<std::mutex> lock(record_mutex);
    if (active != nullptr) {
        active->events_.push_back({SyncEvent::Kind::kSyncfs, path_of(fd), {}});
    }
}

void FsyncRecord::note_rename(int from_dir, const char* from, int to_dir, const char* to) {
    const std::lock_guard<std::mutex> lock(record_mutex);
    if (active != nullptr) {
        // Noted before the rename runs, so an event shows an attempt, even one that then fails.
        active->events_.push_back(
            {SyncEvent::Kind::kRename, joined(from_dir, from), joined(to_dir, to)});
    }
}

}  // namespace terrakiln::testing

// This executable's calls, in front of the C library's (the next ones the dynamic linker finds).
// NOLINTBEGIN(readability-inconsistent-declaration-parameter-name,cert-dcl58-cpp)
extern "C" int fsync(int fd) {
    terrakiln::testing::FsyncRecord::note_fsync(fd);
    static const auto next = terrakiln::testing::next_of<int (*)(int)>("fsync");
    if (next == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    return next(fd);
}

extern "C" int syncfs(int fd) {
    terrakiln::testing::FsyncRecord::note_syncfs(fd);
    static const auto next = terrakiln::testing::next_of<int (*)(int)>("syncfs");
    if (next == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    return next(fd);
}

extern "C" int renameat(int from_dir, const char* from, int to_dir, const char* to) {
    terrakiln::testing::FsyncRecord::note_rename(from_dir, from, to_dir, to);
    static const auto next =
        terrakiln::testing::next_of<int (*)(int, const char*, int, const char*)>("renameat");
    if (next == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    return next(from_dir, from, to_dir, to);
}

extern "C" int renameat2(int from_dir, const char* from, int to_dir, const char* to,
                         unsigned int flags) {
    // The flags are passed on but not recorded.
    terrakiln::testing::FsyncRecord::note_rename(from_dir, from, to_dir, to);
    static const auto next =
        terrakiln::testing::next_of<int (*)(int, const char*, int, const char*, unsigned int)>(
            "renameat2");
    if (next == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    return next(from_dir, from, to_dir, to, flags);
}
// NOLINTEND(readability-inconsistent-declaration-parameter-name,cert-dcl58-cpp)
