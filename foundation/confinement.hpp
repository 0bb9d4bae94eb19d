#pragma once

#include <linux/filter.h>

namespace foundation {

// What a forked start (start_forked, forked_start.hpp) puts on the child before its exec,
// in this order, each layer a mechanism of the kernel's own. Everything is prepared by the
// starter, so the child's side allocates nothing and calls only the kernel.
struct Confinement {
    // New mount, network and IPC namespaces and a fresh session keyring: no network of any
    // protocol, no other process's SysV IPC or POSIX message queue, none of the caller's keys. An
    // unprivileged caller gets them inside a user namespace of its own in which it keeps its user
    // and group ids
    // (`uid_map`, `gid_map`: "ID ID 1"); root needs none.
    bool new_namespaces = false;
    bool in_user_namespace = false;
    const char* uid_map = nullptr;
    const char* gid_map = nullptr;
    // With the new namespaces: every mount read-only but these two paths (a directory and a
    // file), so the mode, owner, times and attributes of what lies outside them cannot change.
    bool read_only_world = false;
    const char* writable_dir = nullptr;
    const char* writable_file = nullptr;
    // A Landlock ruleset (landlock.hpp), put on with no_new_privs; -1: none. With
    // `ruleset_scopes_signals` the domain is proven real before the exec: a signal to the
    // starter, outside the domain, must be refused.
    int landlock_ruleset = -1;
    bool ruleset_scopes_signals = false;
    // Every capability set cleared (bounding, ambient, inheritable, permitted, effective), so
    // root keeps its user id but none of its privileges, across the exec too.
    bool drop_capabilities = false;
    // A seccomp filter (seccomp_filter.hpp), loaded last; nullptr: none.
    const sock_fprog* filter = nullptr;
};

}  // namespace foundation
