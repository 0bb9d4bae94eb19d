/*
 * Wraps the file actions and attributes of posix_spawn, destroying each only if its init()
 * succeeded, and starts a process from the two. init() has to succeed before anything else is
 * called on either object. Failures come back as the returned error number, not through errno.
 */
#include "terrakiln_preflight/support/spawn_setup.hpp"

namespace terrakiln_preflight {

FileActions::~FileActions() {
    if (ready_) {
        ::posix_spawn_file_actions_destroy(&actions_);
    }
}

int FileActions::init() noexcept {
    const int error = ::posix_spawn_file_actions_init(&actions_);
    ready_ = error == 0;
    return error;
}

// The child performs the actions in the order they were added, so a close_from() added earlier
// could close the descriptor this one copies.
int FileActions::dup2(int from, int to) noexcept {
    return ::posix_spawn_file_actions_adddup2(&actions_, from, to);
}

// The mode passed is 0, so a file created through O_CREAT would get no permission bits.
int FileActions::open(int fd, const char* path, int flags) noexcept {
    return ::posix_spawn_file_actions_addopen(&actions_, fd, path, flags, 0);
}

int FileActions::close_from(int lowest) noexcept {
    return ::posix_spawn_file_actions_addclosefrom_np(&actions_, lowest);
}

SpawnAttributes::~SpawnAttributes() {
    if (ready_) {
        ::posix_spawnattr_destroy(&attributes_);
    }
}

int SpawnAttributes::init() noexcept {
    const int error = ::posix_spawnattr_init(&attributes_);
    ready_ = error == 0;
    return error;
}

int SpawnAttributes::default_signals(std::initializer_list<int> signals) noexcept {
    sigset_t defaulted;
    sigemptyset(&defaulted);
    for (const int signal : signals) {
        sigaddset(&defaulted, signal);
    }
    const int error = ::posix_spawnattr_setsigdefault(&attributes_, &defaulted);
    // The stored set has no effect until its flag is set too.
    return error != 0 ? error : add_flags(POSIX_SPAWN_SETSIGDEF);
}

int SpawnAttributes::mask(const sigset_t& blocked) noexcept {
    const int error = ::posix_spawnattr_setsigmask(&attributes_, &blocked);
    return error != 0 ? error : add_flags(POSIX_SPAWN_SETSIGMASK);
}

int SpawnAttributes::add_flags(short flags) noexcept {
    // setflags replaces the whole flag word, so the bits are gathered in flags_: default_signals()
    // followed by mask() keeps both.
    flags_ = static_cast<short>(flags_ | flags);
    return ::posix_spawnattr_setflags(&attributes_, flags_);
}

int spawn_process(pid_t& pid, const char* program, const FileActions& actions,
                  const SpawnAttributes& attributes, char* const argv[], char* const envp[],
                  bool search_path) noexcept {
    // posix_spawnp looks a name without a slash up in PATH; posix_spawn takes it as a path.
    return search_path ? ::posix_spawnp(&pid, program, actions.get(), attributes.get(), argv, envp)
                       : ::posix_spawn(&pid, program, actions.get(), attributes.get(), argv, envp);
}

}  // namespace terrakiln_preflight
