#pragma once

#include <spawn.h>

#include <csignal>
#include <initializer_list>

namespace terrakiln_preflight {

// Sole owner of a posix_spawn file-actions object. Every call returns 0 or the error number of
// the step that failed; nothing after a failed init() may be used.
class FileActions {
  public:
    FileActions() = default;
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    ~FileActions();

    int init() noexcept;
    int dup2(int from, int to) noexcept;
    int open(int fd, const char* path, int flags) noexcept;
    // Closes every descriptor from `lowest` up in the child.
    int close_from(int lowest) noexcept;

    const posix_spawn_file_actions_t* get() const noexcept { return &actions_; }

  private:
    posix_spawn_file_actions_t actions_{};
    bool ready_ = false;
};

// Sole owner of a posix_spawn attributes object; errors as in FileActions.
class SpawnAttributes {
  public:
    SpawnAttributes() = default;
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    ~SpawnAttributes();

    int init() noexcept;
    // These signals start at their default disposition in the child. An ignored signal stays
    // ignored across exec, and the suite ignores SIGPIPE.
    int default_signals(std::initializer_list<int> signals) noexcept;
    // The child starts with this signal mask.
    int mask(const sigset_t& blocked) noexcept;

    const posix_spawnattr_t* get() const noexcept { return &attributes_; }

  private:
    int add_flags(short flags) noexcept;

    posix_spawnattr_t attributes_{};
    bool ready_ = false;
    short flags_ = 0;
};

// posix_spawn, or posix_spawnp when `search_path` (a program named without a slash is then
// looked up on PATH). glibc waits until the child has exec'd or failed to, and returns the exec
// error itself, so a missing or non-executable program is reported here rather than as a
// mysterious exit status 127. Returns 0 or that error.
int spawn_process(pid_t& pid, const char* program, const FileActions& actions,
                  const SpawnAttributes& attributes, char* const argv[], char* const envp[],
                  bool search_path = false) noexcept;

}  // namespace terrakiln_preflight
