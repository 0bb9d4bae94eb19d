/*
 * Starts a child process from a set of rules. What posix_spawn can express is translated into a
 * file-actions object for the descriptors and an attributes object for the signals, each held by a
 * small owner that destroys it when the start returns. A rule posix_spawn has no means for sends
 * the whole start to start_forked instead. Setup stops at the first error, and the step returned
 * with it tells which stage failed.
 */
#include "foundation/spawn.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include "foundation/forked_start.hpp"

namespace foundation {

namespace {

// Sole owner of a posix_spawn file-actions object; nothing after a failed init() may be used.
class FileActions {
  public:
    FileActions() = default;
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    ~FileActions() {
        if (ready_) {
            ::posix_spawn_file_actions_destroy(&actions_);
        }
    }

    // 0 or the error number of the first step that failed.
    int set_up(const StartRules& rules) noexcept {
        int error = ::posix_spawn_file_actions_init(&actions_);
        // Set only by a successful init, so the destructor leaves an uninitialised object alone,
        // yet still destroys one whose later steps failed.
        ready_ = error == 0;
        // Nothing is opened here: the actions are recorded, and the child performs them in this
        // order. Streams {-1, 7, -1} record /dev/null for reading as 0, a dup2 of 7 onto 1, and
        // /dev/null for writing as 2.
        for (int target = 0; error == 0 && target < 3; ++target) {
            const int from = rules.streams.at(static_cast<std::size_t>(target));
            error = from >= 0 ? ::posix_spawn_file_actions_adddup2(&actions_, from, target)
                              : ::posix_spawn_file_actions_addopen(
                                    &actions_, target, "/dev/null",
                                    target == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
        }
        // Recorded last, because closing from 3 up any earlier would take away the source
        // descriptors before the child had duplicated them.
        if (error == 0 && rules.close_from_3) {
            error = ::posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);
        }
        return error;
    }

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
    ~SpawnAttributes() {
        if (ready_) {
            ::posix_spawnattr_destroy(&attributes_);
        }
    }

    int set_up(const StartRules& rules) noexcept {
        int error = ::posix_spawnattr_init(&attributes_);
        ready_ = error == 0;
        // A stored signal set or mask has no effect without its flag, so each rule in use adds
        // both. With neither rule the flags stay 0.
        short flags = 0;
        if (error == 0 && !rules.default_signals.empty()) {
            sigset_t defaulted;
            sigemptyset(&defaulted);
            for (const int signal : rules.default_signals) {
                sigaddset(&defaulted, signal);
            }
            error = ::posix_spawnattr_setsigdefault(&attributes_, &defaulted);
            flags = static_cast<short>(flags | POSIX_SPAWN_SETSIGDEF);
        }
        if (error == 0 && rules.mask) {
            error = ::posix_spawnattr_setsigmask(&attributes_, &*rules.mask);
            flags = static_cast<short>(flags | POSIX_SPAWN_SETSIGMASK);
        }
        if (error == 0) {
            error = ::posix_spawnattr_setflags(&attributes_, flags);
        }
        return error;
    }

    const posix_spawnattr_t* get() const noexcept { return &attributes_; }

  private:
    posix_spawnattr_t attributes_{};
    bool ready_ = false;
};

}  // namespace

StartError start_process(pid_t& pid, const char* program, char* const argv[], char* const envp[],
                         const StartRules& rules) noexcept {
    if (rules.confinement != nullptr || !rules.ignored_signals.empty() || !rules.limits.empty() ||
        rules.run_as) {
        return start_forked(pid, program, argv, envp, rules);
    }
    FileActions actions;
    if (const int error = actions.set_up(rules); error != 0) {
        return {StartStep::file_actions, error};
    }
    SpawnAttributes attributes;
    if (const int error = attributes.set_up(rules); error != 0) {
        return {StartStep::attributes, error};
    }
    // The posix_spawn functions return the error number instead of setting errno, so the result is
    // passed on as it is.
    const int error =
        rules.search_path
            ? ::posix_spawnp(&pid, program, actions.get(), attributes.get(), argv, envp)
            : ::posix_spawn(&pid, program, actions.get(), attributes.get(), argv, envp);
    return {error == 0 ? StartStep::none : StartStep::exec, error};
}

}  // namespace foundation
