// without_pidfd_open PROGRAM [ARGS...]: runs PROGRAM where the kernel refuses pidfd_open with
// ENOSYS, as a kernel before 5.3 or a seccomp sandbox does, so that tests of code with a
// fallback for that case run the fallback. The refusal is a seccomp filter of this process,
// kept across the exec and by every child. Exit status 77 (a skip to CTest) where no filter can
// be installed, 1 when the refusal did not take, 127 when PROGRAM cannot be started.
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace {

constexpr int skip_status = 77;

// Returns 0, or the errno of the step that failed.
int refuse_pidfd_open() {
#ifdef SYS_pidfd_open
    // The call's number is the same on every architecture, so the filter need not look at it.
    std::array<sock_filter, 4> program{{
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pidfd_open, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    }};
    const sock_fprog filter{.len = static_cast<unsigned short>(program.size()),
                            .filter = program.data()};
    // Without new privileges, an unprivileged process may install a filter.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) != 0) {
        return errno;
    }
#endif
    return 0;
}

bool pidfd_open_refused() {
#ifdef SYS_pidfd_open
    const long fd = ::syscall(SYS_pidfd_open, ::getpid(), 0);
    if (fd >= 0) {
        ::close(static_cast<int>(fd));
        return false;
    }
    return errno == ENOSYS;
#else
    return true;
#endif
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: without_pidfd_open PROGRAM [ARGS...]\n", stderr);
        return 2;
    }
    if (const int error = refuse_pidfd_open(); error != 0) {
        std::fprintf(stderr, "without_pidfd_open: skipped, no seccomp filter here: %s\n",
                     std::strerror(error));
        return skip_status;
    }
    if (!pidfd_open_refused()) {
        std::fputs("without_pidfd_open: pidfd_open is still allowed\n", stderr);
        return 1;
    }
    ::execv(argv[1], argv + 1);
    std::fprintf(stderr, "without_pidfd_open: cannot start %s: %s\n", argv[1],
                 std::strerror(errno));
    return 127;
}
