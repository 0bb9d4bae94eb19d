#include "foundation/forked_start.hpp"

#include <fcntl.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <span>

#include "foundation/capabilities.hpp"
#include "foundation/namespaces.hpp"
#include "foundation/unique_fd.hpp"

#ifndef SYS_landlock_restrict_self
#define SYS_landlock_restrict_self 446
#endif

namespace foundation {

namespace {

// The kernel's signal mask is 64 bits; every call below passes that size.
constexpr unsigned long kernel_mask_size = sizeof(std::uint64_t);
constexpr int last_signal = 64;
// glibc's own signals (cancellation, set*id broadcast): its posix_spawn ignores them in the
// child, so a tool started either way finds them alike.
constexpr int glibc_cancel_signal = 32;
constexpr int glibc_setxid_signal = 33;

// The kernel's sigaction, for the raw call: the handler comes first on every layout, and a
// zeroed rest (no flags, empty mask) is what SIG_DFL and SIG_IGN need.
struct KernelSigaction {
    void (*handler)(int) = nullptr;
    unsigned long flags = 0;
    void (*restorer)() = nullptr;
    std::uint64_t mask = 0;
};

// Raw calls only: the C library's wrappers (and a sanitizer's interceptors of them) may take a
// lock that another thread held at the fork.
int raw_sigprocmask(int how, const void* set, void* old) {
    return static_cast<int>(::syscall(SYS_rt_sigprocmask, how, set, old, kernel_mask_size));
}

int raw_sigaction(int signal, const KernelSigaction* action, KernelSigaction* old) {
    return static_cast<int>(::syscall(SYS_rt_sigaction, signal, action, old, kernel_mask_size));
}

[[noreturn]] void report_and_exit(int report_fd, StartStep step, int error) {
    const StartError report{.step = step, .error = error};
    // Smaller than PIPE_BUF, so written whole or not at all.
    while (::write(report_fd, &report, sizeof report) < 0 && errno == EINTR) {
    }
    ::_exit(127);
}

bool among(std::span<const int> signals, int signal) {
    return std::find(signals.begin(), signals.end(), signal) != signals.end();
}

// No handler of this process may run in the child: each becomes the default, as do the signals
// asked for; ignored ones stay ignored, and those asked for are ignored.
int reset_signals(const StartRules& rules) {
    for (int signal = 1; signal <= last_signal; ++signal) {
        KernelSigaction action;
        if (signal == glibc_cancel_signal || signal == glibc_setxid_signal ||
            among(rules.ignored_signals, signal)) {
            action.handler = SIG_IGN;
        } else if (!among(rules.default_signals, signal)) {
            KernelSigaction current;
            if (raw_sigaction(signal, nullptr, &current) != 0 || current.handler == SIG_IGN ||
                current.handler == SIG_DFL) {
                continue;
            }
        }
        if (raw_sigaction(signal, &action, nullptr) != 0 && signal != SIGKILL &&
            signal != SIGSTOP) {
            return errno;
        }
    }
    return 0;
}

int set_stream(int from, int target) {
    if (from < 0) {
        const int null = ::open("/dev/null", target == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (null < 0) {
            return errno;
        }
        from = null;
        if (null == target) {
            return 0;
        }
        const int error = ::dup2(from, target) < 0 ? errno : 0;
        ::close(null);
        return error;
    }
    if (from == target) {  // dup2 would leave close-on-exec set
        const int flags = ::fcntl(from, F_GETFD);
        return flags < 0 || ::fcntl(from, F_SETFD, flags & ~FD_CLOEXEC) < 0 ? errno : 0;
    }
    return ::dup2(from, target) < 0 ? errno : 0;
}

// Everything from 3 up but the report pipe, which close-on-exec closes at the exec.
int close_from_3_but(int keep) {
    if (keep > 3 && ::syscall(SYS_close_range, 3U, static_cast<unsigned>(keep) - 1U, 0U) != 0) {
        return errno;
    }
    return ::syscall(SYS_close_range, static_cast<unsigned>(keep) + 1U, ~0U, 0U) != 0 ? errno : 0;
}

// The layers in the order each needs: the mounts while the capabilities to make them are held
// (and before Landlock, which forbids changing them); no_new_privs before the domain and the
// filter, which need it, and so that no setuid program can shed them; the capabilities after
// the domain; the filter last, since it refuses nothing the steps after it call.
void confine(int report_fd, const Confinement& confinement) {
    if (confinement.new_namespaces) {
        if (const int error = enter_namespaces(confinement); error != 0) {
            report_and_exit(report_fd, StartStep::namespaces, error);
        }
        if (confinement.read_only_world) {
            if (const int error = make_world_read_only(confinement); error != 0) {
                report_and_exit(report_fd, StartStep::read_only_world, error);
            }
        }
    }
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        report_and_exit(report_fd, StartStep::confinement, errno);
    }
    if (confinement.landlock_ruleset >= 0) {
        if (::syscall(SYS_landlock_restrict_self, confinement.landlock_ruleset, 0U) != 0) {
            report_and_exit(report_fd, StartStep::confinement, errno);
        }
        // Signal 0 changes nothing: a real domain refuses it to a process outside.
        if (confinement.ruleset_scopes_signals && ::kill(::getppid(), 0) == 0) {
            report_and_exit(report_fd, StartStep::unreal_domain, 0);
        }
    }
    if (confinement.drop_capabilities) {
        if (const int error = drop_all_capabilities(); error != 0) {
            report_and_exit(report_fd, StartStep::capabilities, error);
        }
    }
    if (confinement.filter != nullptr &&
        ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, confinement.filter, 0, 0) != 0) {
        report_and_exit(report_fd, StartStep::filter, errno);
    }
}

[[noreturn]] void run_child(int report_fd, const char* program, char* const argv[],
                            char* const envp[], const StartRules& rules,
                            const std::uint64_t& mask_before) {
    if (const int error = reset_signals(rules); error != 0) {
        report_and_exit(report_fd, StartStep::attributes, error);
    }
    // Confined first, while the ruleset's descriptor is certainly open (it may be one of 0 to 2,
    // which the streams replace).
    if (rules.confinement != nullptr) {
        confine(report_fd, *rules.confinement);
    }
    for (int target = 0; target < 3; ++target) {
        if (const int error =
                set_stream(rules.streams.at(static_cast<std::size_t>(target)), target);
            error != 0) {
            report_and_exit(report_fd, StartStep::file_actions, error);
        }
    }
    if (rules.close_from_3) {
        if (const int error = close_from_3_but(report_fd); error != 0) {
            report_and_exit(report_fd, StartStep::file_actions, error);
        }
    }
    for (const ResourceLimit& limit : rules.limits) {
        const rlimit both{limit.limit, limit.limit};
        if (::syscall(SYS_prlimit64, 0, limit.resource, &both, nullptr) != 0) {
            report_and_exit(report_fd, StartStep::attributes, errno);
        }
    }
    // The group first, while the user may still change it; raw calls change this thread alone,
    // the only one the child has.
    if (rules.run_as && (::syscall(SYS_setgroups, 0, nullptr) != 0 ||
                         ::syscall(SYS_setgid, rules.run_as->gid) != 0 ||
                         ::syscall(SYS_setuid, rules.run_as->uid) != 0)) {
        report_and_exit(report_fd, StartStep::attributes, errno);
    }
    const void* mask = rules.mask ? static_cast<const void*>(&*rules.mask) : &mask_before;
    if (raw_sigprocmask(SIG_SETMASK, mask, nullptr) != 0) {
        report_and_exit(report_fd, StartStep::attributes, errno);
    }
    // glibc's execvpe allocates nothing: its own posix_spawnp runs it in the child.
    if (rules.search_path) {
        ::execvpe(program, argv, envp);
    } else {
        ::execve(program, argv, envp);
    }
    report_and_exit(report_fd, StartStep::exec, errno);
}

}  // namespace

StartError start_forked(pid_t& pid, const char* program, char* const argv[], char* const envp[],
                        const StartRules& rules) noexcept {
    std::array<int, 2> ends{-1, -1};
    if (::pipe2(ends.data(), O_CLOEXEC) != 0) {
        return {StartStep::report_pipe, errno};
    }
    UniqueFd report_read(ends[0]);
    UniqueFd report_write(ends[1]);
    // Above the standard streams, so the child's dup2 onto 0 to 2 cannot close it.
    if (report_write.get() <= STDERR_FILENO) {
        report_write.reset(::fcntl(report_write.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
        if (!report_write.valid()) {
            return {StartStep::report_pipe, errno};
        }
    }

    // Every signal blocked across the fork, so no handler of this process runs in the child
    // before its dispositions are reset.
    const std::uint64_t all_signals = ~std::uint64_t{0};
    std::uint64_t mask_before = 0;
    if (raw_sigprocmask(SIG_BLOCK, &all_signals, &mask_before) != 0) {
        return {StartStep::attributes, errno};
    }
    const pid_t child = ::fork();
    const int fork_error = errno;
    if (child == 0) {
        run_child(report_write.get(), program, argv, envp, rules, mask_before);
    }
    raw_sigprocmask(SIG_SETMASK, &mask_before, nullptr);
    if (child < 0) {
        return {StartStep::fork, fork_error};
    }
    report_write.reset();

    StartError report;
    ssize_t got = 0;
    do {
        got = ::read(report_read.get(), &report, sizeof report);
    } while (got < 0 && errno == EINTR);
    if (got == 0) {
        pid = child;
        return {StartStep::none, 0};
    }
    const int read_error = errno;
    const bool reported = got == static_cast<ssize_t>(sizeof report);
    if (!reported) {  // the child's state is unknown: it must not run on unowned
        ::kill(child, SIGKILL);
    }
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (!reported) {
        return {StartStep::report_pipe, got < 0 ? read_error : EIO};
    }
    return {report.step, report.error};
}

}  // namespace foundation
