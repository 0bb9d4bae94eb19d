#include "foundation/seccomp_filter.hpp"

#include <sched.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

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
