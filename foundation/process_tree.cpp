#include "foundation/process_tree.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include "foundation/exit_watch.hpp"
#include "foundation/proc_stat.hpp"
#include "foundation/unique_fd.hpp"

namespace foundation {

namespace {

// One process of the tree. The pidfd pins it: a signal sent through it can never reach a
// process that was given the same pid after this one was reaped.
struct Member {
    pid_t pid;
    UniqueFd pidfd;  // invalid where the kernel offers no pidfd
};

int open_pidfd(pid_t pid) noexcept {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    static_cast<void>(pid);
    errno = ENOSYS;
    return -1;
#endif
}

void send(const Member& member, int signal) noexcept {
#ifdef SYS_pidfd_send_signal
    if (member.pidfd.valid()) {
        ::syscall(SYS_pidfd_send_signal, member.pidfd.get(), signal, nullptr, 0);
        return;
    }
#endif
    ::kill(member.pid, signal);
}

// The parent pid of one process; 0 when it is gone or unreadable.
pid_t parent_of(pid_t pid) {
    const std::optional<ProcStat> stat = read_proc_stat(pid);
    return stat ? stat->parent : 0;
}

bool is_member(const std::vector<Member>& members, pid_t pid) {
    return std::ranges::any_of(members, [pid](const Member& m) { return m.pid == pid; });
}

// Adds and stops every process whose parent is a member and that is not one yet. True when it
// found one.
bool stop_new_children(std::vector<Member>& members) {
    bool found = false;
    for (const pid_t pid : list_pids()) {
        if (is_member(members, pid) || !is_member(members, parent_of(pid))) {
            continue;
        }
        Member member{pid, UniqueFd(open_pidfd(pid))};
        if (!member.pidfd.valid() && errno == ESRCH) {
            continue;
        }
        // The pid may have passed to another process between the two looks: the one the pidfd
        // holds must still be a child of the tree.
        if (member.pidfd.valid() && !is_member(members, parent_of(pid))) {
            continue;
        }
        send(member, SIGSTOP);
        members.push_back(std::move(member));
        found = true;
    }
    return found;
}

// Whether `pid` names a process that has not died yet (neither a zombie nor gone).
bool alive(pid_t pid) {
    const std::optional<ProcStat> stat = read_proc_stat(pid);
    return stat && stat->state != 'Z' && stat->state != 'X';
}

// Waits until every member has ended, or the grace period has passed. A member without a pidfd
// is looked up in /proc on the exit watch's timer instead.
void wait_until_ended(const std::vector<Member>& members) {
    const auto until = ExitWatch::Clock::now() + process_tree_grace;
    for (const Member& member : members) {
        if (!member.pidfd.valid()) {
            while (alive(member.pid) && ExitWatch::Clock::now() < until) {
                ::poll(nullptr, 0, static_cast<int>(ExitWatch::poll_interval.count()));
            }
            continue;
        }
        pollfd polled{.fd = member.pidfd.get(), .events = POLLIN, .revents = 0};
        while (::poll(&polled, 1, poll_timeout(until)) < 0 && errno == EINTR) {
        }
    }
}

}  // namespace

std::size_t end_process_tree(pid_t root) noexcept {
    if (root <= 0) {
        return 0;
    }
    try {
        std::vector<Member> members;
        // `root` is this process's child and unreaped: its pid cannot name another process.
        members.push_back({root, UniqueFd(open_pidfd(root))});
        send(members.front(), SIGSTOP);
        while (stop_new_children(members)) {
        }
        for (const Member& member : members) {
            send(member, SIGKILL);
        }
        wait_until_ended(members);
        return members.size();
    } catch (...) {
        // Out of memory while walking: the root at least goes.
        ::kill(root, SIGKILL);
        return 1;
    }
}

}  // namespace foundation
