/*
 * Makes mounts for tests and ties each to the life of an object. enter_private_mounts must succeed
 * first, since the factories mount in whatever namespace the process is in. A refused namespace
 * comes back as text, while a failed mount throws.
 */
#include "terrakiln/tests/private_mount.hpp"

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace terrakiln::testing {
namespace {

[[noreturn]] void fail_errno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

std::optional<std::string> enter_private_mounts() {
    // The static initialiser runs the lambda once, so later calls repeat the first outcome,
    // failures included.
    static const std::optional<std::string> outcome = []() -> std::optional<std::string> {
        if (::unshare(CLONE_NEWNS) != 0) {
            return std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
        }
        // Without this, mounts below a shared mount would propagate back to the host.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            return std::string("making / private: ") + std::strerror(errno);
        }
        return std::nullopt;
    }();
    return outcome;
}

Mount Mount::tmpfs(const std::filesystem::path& where, const std::string& options) {
    std::filesystem::create_directories(where);
    if (::mount("terrakiln-test", where.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) !=
        0) {
        fail_errno("mount tmpfs on " + where.string());
    }
    return Mount(where);
}

Mount Mount::read_only(const std::filesystem::path& dir) {
    if (::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        fail_errno("bind mount of " + dir.string());
    }
    // Owning the mount before the remount means that a throw below still unmounts it.
    Mount mount(dir);
    // A bind mount takes its flags only from a remount.
    if (::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
        fail_errno("read-only remount of " + dir.string());
    }
    return mount;
}

// Emptying the source keeps its destructor from unmounting what this object now owns.
Mount::Mount(Mount&& other) noexcept : where_(std::move(other.where_)) {
    other.where_.clear();
}

Mount::~Mount() {
    // MNT_DETACH lets the unmount succeed even while files there are open.
    if (!where_.empty()) {
        ::umount2(where_.c_str(), MNT_DETACH);
    }
}

}  // namespace terrakiln::testing
