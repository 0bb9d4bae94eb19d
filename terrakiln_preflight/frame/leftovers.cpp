#include "terrakiln_preflight/frame/leftovers.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "terrakiln_preflight/support/unique_fd.hpp"

namespace terrakiln_preflight {

namespace {

struct Child {
    pid_t pid;
    bool exited;  // a zombie, waiting to be reaped
};

// The parent pid and state of one process, from /proc/PID/stat; false when it is gone.
bool read_stat(const char* pid_text, pid_t& parent, char& state) {
    const std::string path = std::string("/proc/") + pid_text + "/stat";
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        return false;
    }
    // "PID (COMM) STATE PPID ...": COMM may hold anything, even ") ", so look for the last ')'.
    char text[512];
    ssize_t got = -1;
    while ((got = ::read(fd.get(), text, sizeof text - 1)) < 0 && errno == EINTR) {
    }
    if (got <= 0) {
        return false;
    }
    text[got] = '\0';
    const char* after_name = std::strrchr(text, ')');
    if (after_name == nullptr || after_name[1] != ' ' || after_name[2] == '\0') {
        return false;
    }
    state = after_name[2];
    parent = static_cast<pid_t>(std::strtol(after_name + 3, nullptr, 10));
    return true;
}

// This process's children, found by their parent pid: an adopted orphan is listed under no
// thread of ours in /proc/self/task/*/children, but its parent pid is ours.
std::vector<Child> children() {
    std::vector<Child> found;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) {
        return found;
    }
    const pid_t self = ::getpid();
    while (const dirent* entry = ::readdir(proc)) {  // NOLINT(concurrency-mt-unsafe)
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9') {
            continue;
        }
        pid_t parent = 0;
        char state = '?';
        if (read_stat(entry->d_name, parent, state) && parent == self) {
            found.push_back({static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10)),
                             state == 'Z' || state == 'X'});
        }
    }
    ::closedir(proc);
    return found;
}

void reap(pid_t pid) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// Reaps children that have exited already, up to `most` of them; false when there is no child
// left at all (ECHILD).
bool reap_exited(int most) {
    for (int reaped = 0; reaped < most;) {
        const pid_t pid = ::waitpid(-1, nullptr, WNOHANG);
        if (pid > 0) {
            ++reaped;
        } else if (pid == 0) {
            return true;  // every child left is still running
        } else if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool adopt_orphans() noexcept {
    return ::prctl(PR_SET_CHILD_SUBREAPER, 1UL, 0UL, 0UL, 0UL) == 0;
}

std::size_t end_leftover_processes() noexcept {
    std::size_t killed = 0;
    // Each round ends the children there are; a killed child's own children are then orphaned
    // and adopted, and found by the next round. Bounded, against a tree that keeps forking: a
    // round reaps at most so many exited children (orphans a tool left) before it scans for the
    // running ones, which are what must not outlive the suite.
    for (int round = 0; round < 1000; ++round) {
        if (!reap_exited(100'000)) {
            break;  // ECHILD: no child at all, the usual case, and it costs no /proc scan
        }
        std::vector<Child> found;
        try {
            found = children();
        } catch (...) {
            break;  // out of memory: nothing more can be done here
        }
        if (found.empty()) {
            break;
        }
        for (const Child& child : found) {
            if (!child.exited && ::kill(child.pid, SIGKILL) == 0) {
                ++killed;
            }
        }
        for (const Child& child : found) {
            reap(child.pid);
        }
    }
    return killed;
}

}  // namespace terrakiln_preflight
