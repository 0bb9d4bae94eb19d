#include "foundation/seccomp_filter.hpp"

#include <sched.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <utility>

#include "foundation/unique_fd.hpp"

namespace foundation {

namespace {

struct ReleaseContext {
    void operator()(void* context) const noexcept { seccomp_release(context); }
};
using Context = std::unique_ptr<void, ReleaseContext>;

// The first argument compared with `op` (libseccomp's SCMP_A0, which C++ cannot spell).
int add_rule_on_first_argument(scmp_filter_ctx context, std::uint32_t action, int call,
                               scmp_compare op, scmp_datum_t a, scmp_datum_t b = 0) {
    const scmp_arg_cmp compare{.arg = 0, .op = op, .datum_a = a, .datum_b = b};
    return seccomp_rule_add_array(context, action, call, 1, &compare);
}

// Argument `arg` not equal to `value`.
scmp_arg_cmp argument_not(unsigned arg, scmp_datum_t value) {
    return {.arg = arg, .op = SCMP_CMP_NE, .datum_a = value, .datum_b = 0};
}

// The calls that act on another process by its id, or on a group or a user's processes at
// once, which no Landlock scope covers and no namespace hides (the tool shares the suite's pid
// namespace and user): the suite's resource limits, priority, CPUs, scheduling and I/O priority
// would be the tool's to set, to nothing. Each is refused unless aimed at the caller itself
// (id 0); a process's limits may still be read.
int add_rules_on_other_processes(scmp_filter_ctx context, std::uint32_t refuse) {
    int error = 0;
    const std::array prlimit_of_another{argument_not(0, 0), argument_not(2, 0)};
    error = seccomp_rule_add_array(context, refuse, SCMP_SYS(prlimit64), prlimit_of_another.size(),
                                   prlimit_of_another.data());
    for (const int call : {SCMP_SYS(sched_setaffinity), SCMP_SYS(sched_setscheduler),
                           SCMP_SYS(sched_setparam), SCMP_SYS(sched_setattr)}) {
        const scmp_arg_cmp another = argument_not(0, 0);
        error = error != 0 ? error : seccomp_rule_add_array(context, refuse, call, 1, &another);
    }
    // setpriority and ioprio_set: which kind of id (a process, a group, a user), then the id.
    constexpr scmp_datum_t prio_process = PRIO_PROCESS;
    constexpr scmp_datum_t ioprio_who_process = 1;
    for (const auto& [call, process] : {std::pair{SCMP_SYS(setpriority), prio_process},
                                        std::pair{SCMP_SYS(ioprio_set), ioprio_who_process}}) {
        for (const scmp_arg_cmp& other : {argument_not(0, process), argument_not(1, 0)}) {
            error = error != 0 ? error : seccomp_rule_add_array(context, refuse, call, 1, &other);
        }
    }
    return error;
}

// libseccomp returns a negated errno.
int add_rules(scmp_filter_ctx context) {
    const std::uint32_t refuse = SCMP_ACT_ERRNO(EPERM);
    int error = 0;
    for (const int call : {SCMP_SYS(socket), SCMP_SYS(socketpair)}) {
        error = error != 0
                    ? error
                    : add_rule_on_first_argument(context, refuse, call, SCMP_CMP_NE, AF_UNIX);
    }
    for (const int call : {SCMP_SYS(msgget),
                           SCMP_SYS(msgsnd),
                           SCMP_SYS(msgrcv),
                           SCMP_SYS(msgctl),
                           SCMP_SYS(semget),
                           SCMP_SYS(semop),
                           SCMP_SYS(semtimedop),
                           SCMP_SYS(semctl),
                           SCMP_SYS(shmget),
                           SCMP_SYS(shmat),
                           SCMP_SYS(shmdt),
                           SCMP_SYS(shmctl),
                           SCMP_SYS(mq_open),
                           SCMP_SYS(mq_unlink),
                           SCMP_SYS(mq_timedsend),
                           SCMP_SYS(mq_timedreceive),
                           SCMP_SYS(mq_notify),
                           SCMP_SYS(mq_getsetattr),
                           SCMP_SYS(add_key),
                           SCMP_SYS(keyctl),
                           SCMP_SYS(request_key),
                           SCMP_SYS(bpf),
                           SCMP_SYS(io_uring_setup),
                           SCMP_SYS(io_uring_enter),
                           SCMP_SYS(io_uring_register)}) {
        error = error != 0 ? error : seccomp_rule_add(context, refuse, call, 0);
    }
    for (const int call : {SCMP_SYS(unshare), SCMP_SYS(clone)}) {
        error = error != 0 ? error
                           : add_rule_on_first_argument(context, refuse, call, SCMP_CMP_MASKED_EQ,
                                                        CLONE_NEWUSER, CLONE_NEWUSER);
    }
    error = error != 0 ? error : add_rules_on_other_processes(context, refuse);
    return error != 0 ? error
                      : seccomp_rule_add(context, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0);
}

}  // namespace

SeccompFilter make_tool_filter() {
    SeccompFilter filter;
    const Context context(seccomp_init(SCMP_ACT_ALLOW));
    if (!context) {
        filter.error = ENOMEM;
        return filter;
    }
    // The whole tool, not only the thread that made the call, as libseccomp's default would.
    if (const int error =
            seccomp_attr_set(context.get(), SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_KILL_PROCESS);
        error != 0) {
        filter.error = -error;
        return filter;
    }
    if (const int error = add_rules(context.get()); error != 0) {
        filter.error = -error;
        return filter;
    }
    // libseccomp 2.5 exports a program only to a descriptor.
    const UniqueFd memory(::memfd_create("seccomp-filter", MFD_CLOEXEC));
    if (!memory.valid()) {
        filter.error = errno;
        return filter;
    }
    if (const int error = seccomp_export_bpf(context.get(), memory.get()); error != 0) {
        filter.error = -error;
        return filter;
    }
    struct stat exported {};
    if (::fstat(memory.get(), &exported) != 0) {
        filter.error = errno;
        return filter;
    }
    const auto bytes = static_cast<std::size_t>(exported.st_size);
    filter.program.resize(bytes / sizeof(sock_filter));
    errno = 0;
    if (bytes == 0 || bytes % sizeof(sock_filter) != 0 ||
        ::pread(memory.get(), filter.program.data(), bytes, 0) != exported.st_size) {
        filter.error = errno != 0 ? errno : EIO;
        filter.program.clear();
    }
    return filter;
}

sock_fprog filter_program(SeccompFilter& filter) noexcept {
    return {.len = static_cast<unsigned short>(filter.program.size()),
            .filter = filter.program.data()};
}

}  // namespace foundation
