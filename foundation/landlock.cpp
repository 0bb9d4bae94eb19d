#include "foundation/landlock.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#if __has_include(<linux/landlock.h>)
#include <linux/landlock.h>
#endif

// Older kernel headers stop at an earlier ABI; the values are the kernel's and never change.
#ifndef LANDLOCK_CREATE_RULESET_VERSION
#define LANDLOCK_CREATE_RULESET_VERSION (1U << 0)
#endif
#ifndef LANDLOCK_ACCESS_FS_WRITE_FILE
#define LANDLOCK_ACCESS_FS_EXECUTE (1ULL << 0)
#define LANDLOCK_ACCESS_FS_WRITE_FILE (1ULL << 1)
#define LANDLOCK_ACCESS_FS_READ_FILE (1ULL << 2)
#define LANDLOCK_ACCESS_FS_READ_DIR (1ULL << 3)
#define LANDLOCK_ACCESS_FS_REMOVE_DIR (1ULL << 4)
#define LANDLOCK_ACCESS_FS_REMOVE_FILE (1ULL << 5)
#define LANDLOCK_ACCESS_FS_MAKE_CHAR (1ULL << 6)
#define LANDLOCK_ACCESS_FS_MAKE_DIR (1ULL << 7)
#define LANDLOCK_ACCESS_FS_MAKE_REG (1ULL << 8)
#define LANDLOCK_ACCESS_FS_MAKE_SOCK (1ULL << 9)
#define LANDLOCK_ACCESS_FS_MAKE_FIFO (1ULL << 10)
#define LANDLOCK_ACCESS_FS_MAKE_BLOCK (1ULL << 11)
#define LANDLOCK_ACCESS_FS_MAKE_SYM (1ULL << 12)
#endif
#ifndef LANDLOCK_ACCESS_FS_REFER  // ABI 2
#define LANDLOCK_ACCESS_FS_REFER (1ULL << 13)
#endif
#ifndef LANDLOCK_ACCESS_FS_TRUNCATE  // ABI 3
#define LANDLOCK_ACCESS_FS_TRUNCATE (1ULL << 14)
#endif
#ifndef LANDLOCK_ACCESS_NET_BIND_TCP  // ABI 4
#define LANDLOCK_ACCESS_NET_BIND_TCP (1ULL << 0)
#define LANDLOCK_ACCESS_NET_CONNECT_TCP (1ULL << 1)
#endif
#ifndef LANDLOCK_ACCESS_FS_IOCTL_DEV  // ABI 5
#define LANDLOCK_ACCESS_FS_IOCTL_DEV (1ULL << 15)
#endif
#ifndef LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET  // ABI 6
#define LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET (1ULL << 0)
#define LANDLOCK_SCOPE_SIGNAL (1ULL << 1)
#endif
#ifndef LANDLOCK_ACCESS_FS_RESOLVE_UNIX  // ABI 9
#define LANDLOCK_ACCESS_FS_RESOLVE_UNIX (1ULL << 16)
#endif
#ifndef SYS_landlock_create_ruleset  // the same numbers on every architecture
#define SYS_landlock_create_ruleset 444
#define SYS_landlock_add_rule 445
#endif

namespace foundation {

namespace {

// The ruleset attribute as of ABI 6 (the last to lengthen it); the kernel takes a shorter prefix
// from an older caller.
struct RulesetAttr {
    std::uint64_t handled_access_fs = 0;
    std::uint64_t handled_access_net = 0;
    std::uint64_t scoped = 0;
};

// The rule of one directory or file (the kernel's landlock_path_beneath_attr, packed).
struct __attribute__((packed)) PathBeneathAttr {
    std::uint64_t allowed_access = 0;
    std::int32_t parent_fd = -1;
};

constexpr int rule_path_beneath = 1;

long kernel_create_ruleset(const void* attr, std::size_t size, std::uint32_t flags) {
    return ::syscall(SYS_landlock_create_ruleset, attr, size, flags);
}

std::atomic<CreateRulesetCall> create_ruleset_call{kernel_create_ruleset};

long create_ruleset(const void* attr, std::size_t size, std::uint32_t flags) {
    return create_ruleset_call.load(std::memory_order_relaxed)(attr, size, flags);
}

int add_path_rule(int ruleset, int path_fd, std::uint64_t allowed) {
    const PathBeneathAttr rule{.allowed_access = allowed, .parent_fd = path_fd};
    return ::syscall(SYS_landlock_add_rule, ruleset, rule_path_beneath, &rule, 0) == 0 ? 0 : errno;
}

// Only as much of the attribute as the rights in it need, so an older kernel is asked for
// nothing it would not know.
std::size_t attr_size(const LandlockRights& rights) {
    if (rights.scoped != 0) {
        return sizeof(RulesetAttr);
    }
    if (rights.net != 0) {
        return offsetof(RulesetAttr, scoped);
    }
    return offsetof(RulesetAttr, handled_access_net);
}

}  // namespace

LandlockAbi landlock_abi() noexcept {
    const long version = create_ruleset(nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    if (version < 0) {
        return {.version = 0, .error = errno};
    }
    return {.version = static_cast<int>(version), .error = 0};
}

bool is_landlock_ruleset(int fd) noexcept {
    // A rule of no known type: a ruleset refuses it with EINVAL, after the descriptor's own
    // check (EBADF, EBADFD); a call that only pretends succeeds.
    constexpr int no_rule_type = 0;
    const PathBeneathAttr rule{};
    return ::syscall(SYS_landlock_add_rule, fd, no_rule_type, &rule, 0) < 0 && errno == EINVAL;
}

LandlockRights write_confinement_rights(int abi) noexcept {
    LandlockRights rights;
    if (abi < 1) {
        return rights;
    }
    rights.fs = LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_REMOVE_DIR |
                LANDLOCK_ACCESS_FS_REMOVE_FILE | LANDLOCK_ACCESS_FS_MAKE_CHAR |
                LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG |
                LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO |
                LANDLOCK_ACCESS_FS_MAKE_BLOCK | LANDLOCK_ACCESS_FS_MAKE_SYM;
    // At ABI 1 a rename or link into another directory is always refused; from 2 on it is a
    // right of its own, allowed within the writable places.
    if (abi >= 2) {
        rights.fs |= LANDLOCK_ACCESS_FS_REFER;
    }
    if (abi >= 3) {
        rights.fs |= LANDLOCK_ACCESS_FS_TRUNCATE;
    }
    if (abi >= 4) {
        rights.net = LANDLOCK_ACCESS_NET_BIND_TCP | LANDLOCK_ACCESS_NET_CONNECT_TCP;
    }
    // A device opened for reading only, such as a terminal, still takes ioctls that act on it
    // (TIOCSTI types into the shell): from 5 on they are refused outside the writable places.
    if (abi >= 5) {
        rights.fs |= LANDLOCK_ACCESS_FS_IOCTL_DEV;
    }
    if (abi >= 6) {
        rights.scoped = LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET | LANDLOCK_SCOPE_SIGNAL;
    }
    // A connection to a pathname Unix socket reaches whatever listens there (an agent, a
    // daemon): from 9 on only sockets beneath the writable places may be reached.
    if (abi >= 9) {
        rights.fs |= LANDLOCK_ACCESS_FS_RESOLVE_UNIX;
    }
    return rights;
}

std::uint64_t granted_rights(std::uint64_t fs) noexcept {
    return fs & ~(LANDLOCK_ACCESS_FS_MAKE_CHAR | LANDLOCK_ACCESS_FS_MAKE_BLOCK);
}

std::uint64_t file_rights(std::uint64_t fs) noexcept {
    return fs & (LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE |
                 LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_TRUNCATE |
                 LANDLOCK_ACCESS_FS_IOCTL_DEV);
}

LandlockRuleset make_landlock_ruleset(const LandlockRights& rights, int writable_dir,
                                      int writable_file) noexcept {
    LandlockRuleset made;
    const RulesetAttr attr{
        .handled_access_fs = rights.fs, .handled_access_net = rights.net, .scoped = rights.scoped};
    const long fd = create_ruleset(&attr, attr_size(rights), 0);
    if (fd < 0) {
        made.step = LandlockStep::create_ruleset;
        made.error = errno;
        return made;
    }
    // Owned only once it is known to be a ruleset: a call that merely returned a number may have
    // named a descriptor of this process's own, such as its standard input.
    if (!is_landlock_ruleset(static_cast<int>(fd))) {
        made.step = LandlockStep::not_a_ruleset;
        return made;
    }
    made.fd.reset(static_cast<int>(fd));
    if (const int error = add_path_rule(made.fd.get(), writable_dir, granted_rights(rights.fs));
        error != 0) {
        made.step = LandlockStep::add_directory_rule;
        made.error = error;
        made.fd.reset();
        return made;
    }
    if (const int error = add_path_rule(made.fd.get(), writable_file, file_rights(rights.fs));
        error != 0) {
        made.step = LandlockStep::add_file_rule;
        made.error = error;
        made.fd.reset();
    }
    return made;
}

void replace_landlock_create_ruleset(CreateRulesetCall call) noexcept {
    create_ruleset_call.store(call == nullptr ? kernel_create_ruleset : call,
                              std::memory_order_relaxed);
}

}  // namespace foundation
