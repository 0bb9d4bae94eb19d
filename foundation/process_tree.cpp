#include "foundation/process_tree.hpp"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <optional>
#include <vector>

#include "foundation/unique_fd.hpp"

namespace foundation {

namespace {

// One process of the trees. The pidfd pins it: a signal sent through it can never reach a
// process that was given the same pid after this one was reaped.
struct Member {
    pid_t pid;
    UniqueFd pidfd;  // invalid where the kernel offers no pidfd
};

int send(const Member& member, int signal, SendSignal stand_in) noexcept {
    if (stand_in != nullptr) {
        return stand_in(member.pid, signal);
    }
#ifdef SYS_pidfd_send_signal
    if (member.pidfd.valid()) {
        return static_cast<int>(
            ::syscall(SYS_pidfd_send_signal, member.pidfd.get(), signal, nullptr, 0));
    }
#endif
    return ::kill(member.pid, signal);
}

// The parent pid of one process; 0 when it is gone or unreadable.
pid_t parent_of(pid_t pid) {
    const std::optional<ProcStat> stat = read_proc_stat(pid);
    return stat ? stat->parent : 0;
}

bool has_exited(const ProcStat& stat) {
    return stat.state == 'Z' || stat.state == 'X';
}

bool is_member(const std::vector<Member>& members, pid_t pid) {
    return std::ranges::any_of(members, [pid](const Member& m) { return m.pid == pid; });
}

// Adds and stops every running process whose parent is a member and that is not one yet. True
// when it found one.
bool stop_new_children(std::vector<Member>& members, SendSignal stand_in) {
    std::vector<pid_t> parents;
    parents.reserve(members.size());
    for (const Member& member : members) {
        parents.push_back(member.pid);
    }
    bool found = false;
    for (const ProcStat& child : children_of(parents)) {
        if (has_exited(child) || is_member(members, child.pid)) {
            continue;
        }
        Member member{child.pid, open_pidfd(child.pid)};
        if (!member.pidfd.valid() && errno == ESRCH) {
            continue;
        }
        // The pid may have passed to another process between the two looks: the one the pidfd
        // holds must still be a child of the tree.
        if (member.pidfd.valid() && !is_member(members, parent_of(child.pid))) {
            continue;
        }
        send(member, SIGSTOP, stand_in);
        members.push_back(std::move(member));
        found = true;
    }
    return found;
}

// Whether `pid` names a process that has not died yet (neither a zombie nor gone).
bool alive(pid_t pid) {
    const std::optional<ProcStat> stat = read_proc_stat(pid);
    return stat && !has_exited(*stat);
}

// Waits until each of `members` has ended, or `until` has passed. A member without a pidfd is
// looked up in /proc on the exit watch's timer instead.
void wait_until_ended(const std::vector<const Member*>& members, Clock::time_point until) {
    for (const Member* member : members) {
        if (!member->pidfd.valid()) {
            while (alive(member->pid) && Clock::now() < until) {
                ::poll(nullptr, 0, static_cast<int>(ExitWatch::poll_interval.count()));
            }
            continue;
        }
        pollfd polled{.fd = member->pidfd.get(), .events = POLLIN, .revents = 0};
        while (::poll(&polled, 1, poll_timeout(until)) < 0 && errno == EINTR) {
        }
    }
}

}  // namespace

std::vector<ProcStat> children_of(std::span<const pid_t> parents) {
    std::vector<ProcStat> children;
    for (const pid_t pid : list_pids()) {
        std::optional<ProcStat> stat = read_proc_stat(pid);
        if (stat && std::ranges::find(parents, stat->parent) != parents.end()) {
            children.push_back(std::move(*stat));
        }
    }
    return children;
}

TreeEnd end_process_trees(std::span<const pid_t> roots, Clock::time_point until,
                          SendSignal send_signal) noexcept {
    TreeEnd end;
    try {
        std::vector<Member> members;
        for (const pid_t root : roots) {
            // A child of this process and unreaped: its pid cannot name another process.
            if (root > 0 && !is_member(members, root)) {
                members.push_back({root, open_pidfd(root)});
                send(members.back(), SIGSTOP, send_signal);
            }
        }
        while (stop_new_children(members, send_signal)) {
        }
        std::vector<const Member*> killed;
        for (const Member& member : members) {
            if (send(member, SIGKILL, send_signal) == 0 || errno == ESRCH) {
                killed.push_back(&member);
                end.killed.push_back(member.pid);
            } else {
                end.refused.push_back(member.pid);
            }
        }
        wait_until_ended(killed, until);
    } catch (...) {
        // Out of memory while walking: the roots at least go.
        for (const pid_t root : roots) {
            if (root > 0) {
                ::kill(root, SIGKILL);
            }
        }
    }
    return end;
}

std::size_t end_process_tree(pid_t root) noexcept {
    return end_process_trees(std::span(&root, 1), Clock::now() + process_tree_grace).killed.size();
}

}  // namespace foundation
