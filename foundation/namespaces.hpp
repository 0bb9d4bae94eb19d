#pragma once

#include "foundation/confinement.hpp"

namespace foundation {

// The child's side of a confinement's namespaces: raw calls only, async-signal-safe, each
// returning 0 or the errno of the call that failed.

// New mount, network and IPC namespaces (inside a new user namespace with the caller's ids
// mapped, when `confinement.in_user_namespace`), and a fresh session keyring.
int enter_namespaces(const Confinement& confinement) noexcept;

// In the new mount namespace, never seen by the caller's: every mount read-only but
// `writable_dir` and `writable_file`, each bound onto itself and left writable.
int make_world_read_only(const Confinement& confinement) noexcept;

// Whether this process may start a child in new namespaces, tried in a short-lived child:
// 0, or the errno the kernel refused with. `in_user_namespace`: the way an unprivileged
// caller needs.
int namespaces_error(bool in_user_namespace) noexcept;

}  // namespace foundation
