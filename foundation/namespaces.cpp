/*
 * Moves the calling process into mount, network and IPC namespaces of its own, then turns the
 * mounts it sees read-only except for one directory and one file. enter_namespaces has to succeed
 * before make_world_read_only runs, because the latter changes whichever mount namespace the
 * process is in. namespaces_error tries the same unshare in a forked child, so the caller's own
 * namespaces stay as they were. A failing step returns its errno at once, and the steps before it
 * are not undone.
 */
#include "foundation/namespaces.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#ifndef SYS_mount_setattr  // the same number on every architecture
#define SYS_mount_setattr 442
#endif
#ifndef MOUNT_ATTR_RDONLY
#define MOUNT_ATTR_RDONLY 0x00000001
#endif
#ifndef AT_RECURSIVE
#define AT_RECURSIVE 0x8000
#endif

namespace foundation {

namespace {

// The kernel's struct mount_attr.
struct MountAttr {
    std::uint64_t attr_set = 0;
    std::uint64_t attr_clr = 0;
    std::uint64_t propagation = 0;
    std::uint64_t userns_fd = 0;
};

constexpr long keyctl_join_session_keyring = 1;

int write_proc_file(const char* path, const char* text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    const std::size_t length = std::strlen(text);
    const ssize_t written = ::write(fd, text, length);
    // Taken before close, which may overwrite errno. A short write counts as EIO: the kernel
    // accepts an id map in a single write, so the rest could not follow.
    const int error = written < 0 ? errno : (static_cast<std::size_t>(written) == length ? 0 : EIO);
    ::close(fd);
    return error;
}

// Flags of 0 change just the mount at `path`; AT_RECURSIVE includes those below it.
int set_read_only(const char* path, bool read_only, unsigned flags) {
    MountAttr attr;
    (read_only ? attr.attr_set : attr.attr_clr) = MOUNT_ATTR_RDONLY;
    return ::syscall(SYS_mount_setattr, AT_FDCWD, path, flags, &attr, sizeof attr) == 0 ? 0 : errno;
}

int unshare_all(bool in_user_namespace) {
    // With CLONE_NEWUSER in the same call, the kernel makes the user namespace first, which gives
    // an unprivileged caller the rights to make the others.
    const int flags =
        CLONE_NEWNS | CLONE_NEWNET | CLONE_NEWIPC | (in_user_namespace ? CLONE_NEWUSER : 0);
    return ::unshare(flags) == 0 ? 0 : errno;
}

}  // namespace

int enter_namespaces(const Confinement& confinement) noexcept {
    if (const int error = unshare_all(confinement.in_user_namespace); error != 0) {
        return error;
    }
    if (confinement.in_user_namespace) {
        // setgroups must be refused before an unprivileged process may map its group.
        for (const auto& [path, text] : {std::pair{"/proc/self/uid_map", confinement.uid_map},
                                         std::pair{"/proc/self/setgroups", "deny"},
                                         std::pair{"/proc/self/gid_map", confinement.gid_map}}) {
            if (const int error = write_proc_file(path, text); error != 0) {
                return error;
            }
        }
    }
    // A keyring of its own: the caller's session keys (a login's, an agent's) are out of reach.
    if (::syscall(SYS_keyctl, keyctl_join_session_keyring, nullptr) < 0 && errno != ENOSYS) {
        // ENOSYS does not end up here: a kernel without keyrings has none to leave.
        return errno;
    }
    return 0;
}

int make_world_read_only(const Confinement& confinement) noexcept {
    // Private first, so nothing done here reaches the caller's mounts through propagation.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return errno;
    }
    // Read-only is a property of a mount, so each path must become one before it can differ from
    // the rest.
    for (const char* path : {confinement.writable_dir, confinement.writable_file}) {
        if (::mount(path, path, nullptr, MS_BIND | MS_REC, nullptr) != 0) {
            return errno;
        }
    }
    if (const int error = set_read_only("/", true, AT_RECURSIVE); error != 0) {
        return error;
    }
    // Cleared on the top mount alone: mounts nested below `writable_dir` stay read-only.
    for (const char* path : {confinement.writable_dir, confinement.writable_file}) {
        if (const int error = set_read_only(path, false, 0); error != 0) {
            return error;
        }
    }
    return 0;
}

int namespaces_error(bool in_user_namespace) noexcept {
    const pid_t child = ::fork();
    if (child < 0) {
        return errno;
    }
    if (child == 0) {
        ::_exit(unshare_all(in_user_namespace));
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            return errno;
        }
    }
    // The child's exit status is the errno, so a refusal with EPERM (1) comes back as 1; a child
    // ended by a signal gives ECHILD.
    return WIFEXITED(status) ? WEXITSTATUS(status) : ECHILD;
}

}  // namespace foundation
