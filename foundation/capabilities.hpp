#pragma once

namespace foundation {

// Clears every capability set of the calling process: bounding, ambient, inheritable,
// permitted and effective, so that neither it nor anything it executes holds a capability,
// whatever its user id (root keeps its id, not its privileges). A process without CAP_SETPCAP
// cannot shrink its bounding set, and needs not: it holds nothing, and with no_new_privs no
// exec can grant anything. Raw calls only, async-signal-safe; 0 or the errno of the call that
// failed.
int drop_all_capabilities() noexcept;

// Whether the calling process holds any capability in its permitted or effective set, or
// -errno when the kernel cannot be asked.
int holds_capabilities() noexcept;

}  // namespace foundation
