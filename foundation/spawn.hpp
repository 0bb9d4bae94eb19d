#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <array>
#include <csignal>
#include <optional>
#include <span>

#include "foundation/confinement.hpp"

namespace foundation {

struct ResourceLimit {
    int resource = 0;  // RLIMIT_*
    rlim_t limit = 0;
};

struct UserIds {
    uid_t uid = 0;
    gid_t gid = 0;
};

// What a started process is handed, each rule stated by its starter: nothing is implied.
struct StartRules {
    // Descriptors of this process that become the child's 0, 1 and 2 (dup2, which clears their
    // close-on-exec flag); -1: that stream reads or writes "/dev/null".
    std::array<int, 3> streams{-1, -1, -1};
    // Close every descriptor from 3 up in the child, whatever this process inherited without
    // close-on-exec.
    bool close_from_3 = false;
    // These signals start at their default disposition in the child. An ignored signal stays
    // ignored across exec otherwise.
    std::span<const int> default_signals{};
    // The child's signal mask; absent: this thread's own.
    std::optional<sigset_t> mask{};
    // A program named without a slash is looked up on PATH.
    bool search_path = false;
    // Layers the child is confined by before its exec (confinement.hpp), so the program and
    // everything it starts stay under them; nullptr: none. Such a start forks and does the steps
    // above itself, to the same effect as posix_spawn, since posix_spawn can run nothing in the
    // child.
    const Confinement* confinement = nullptr;
    // These signals start ignored in the child (as under nohup), whatever this process does.
    std::span<const int> ignored_signals{};
    // Resource limits the child starts with, soft and hard alike, which pass on through exec.
    std::span<const ResourceLimit> limits{};
    // The child starts as this user, with this group and no supplementary groups (which takes a
    // root caller), set after the limits. Not with a confinement, which leaves no capability to
    // change the user with.
    std::optional<UserIds> run_as{};
};

// Which part of a start failed.
enum class StartStep {
    none,
    file_actions,  // setting up the child's descriptors
    attributes,    // setting up its signals
    exec,          // the program itself could not be started
    // A forked start's own steps:
    report_pipe,  // the pipe its child reports through could not be made or read
    fork,         // the child could not be created
    // The layers of a Confinement, each its own step:
    namespaces,       // the new namespaces or the session keyring
    read_only_world,  // the read-only mounts
    confinement,      // no_new_privs or the Landlock ruleset
    unreal_domain,    // the ruleset was put on, yet the domain refuses nothing it must
    capabilities,     // clearing the capability sets
    filter,           // loading the seccomp filter
};

struct StartError {
    StartStep step = StartStep::none;
    int error = 0;  // errno of that step; 0 when the child runs
};

// Starts `program` with `argv` and `envp` under `rules` through posix_spawn (posix_spawnp with
// `search_path`). glibc waits until the child has exec'd or failed to, and returns the exec
// error itself, so a missing or non-executable program is reported here rather than as a
// mysterious exit status 127. On success `pid` is the child, which the caller then owns. With
// rules posix_spawn cannot give (a confinement, ignored signals, limits, another user) the start
// forks (forked_start.hpp) and reports the first failed step of the child the same way.
StartError start_process(pid_t& pid, const char* program, char* const argv[], char* const envp[],
                         const StartRules& rules) noexcept;

}  // namespace foundation
