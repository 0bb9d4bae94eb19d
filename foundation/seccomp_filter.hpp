#pragma once

#include <linux/filter.h>

#include <vector>

namespace foundation {

// The system-call filter a confined tool runs under, built with libseccomp before the start and
// loaded by the child as plain BPF (Confinement::filter). It refuses with EPERM what no
// namespace may be there to stop: sockets of any family but AF_UNIX, SysV IPC (message queues,
// semaphores, shared memory), POSIX message queues (whose calls no Landlock right covers but
// the open for writing), the kernel's keyrings (add_key, keyctl, request_key), bpf,
// io_uring (whose requests would not pass this filter), and a new user namespace through unshare
// or clone (in which an unprivileged tool would hold capabilities again), and setting another
// process's resource limits, priority, CPUs, scheduling or I/O priority (prlimit64,
// setpriority, sched_set*, ioprio_set aimed at any id but the caller's own 0, or at a group or
// a user), which no Landlock scope covers. clone3, whose flags a
// filter cannot read, fails with ENOSYS, so the C library falls back to clone. Everything else
// is allowed; a system call of another architecture kills the process.
struct SeccompFilter {
    std::vector<sock_filter> program;
    int error = 0;  // errno of the step that failed; then `program` is empty
};
SeccompFilter make_tool_filter();

// The filter as the kernel takes it; valid while `filter` lives.
sock_fprog filter_program(SeccompFilter& filter) noexcept;

}  // namespace foundation
