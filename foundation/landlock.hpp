#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/unique_fd.hpp"

namespace foundation {

// The kernel's Landlock, reached through its three system calls. A ruleset is built here, in
// the process that starts a child, and applied in the child just before its exec
// (StartRules::landlock_ruleset), so the child's side allocates nothing.

// The Landlock ABI version the kernel offers, or why it offers none: ENOSYS when the kernel has
// no Landlock, EOPNOTSUPP when it has it but it is disabled at boot.
struct LandlockAbi {
    int version = 0;
    int error = 0;
};
LandlockAbi landlock_abi() noexcept;

// The highest ABI whose rights are known here; a newer kernel is used at this level, since
// Landlock handles only what a ruleset names. (ABIs 7 and 8 added no right.)
inline constexpr int landlock_known_abi = 9;

// Whether `fd` is a Landlock ruleset, asked of the kernel itself.
bool is_landlock_ruleset(int fd) noexcept;

// What a write confinement handles at one ABI: the file-system rights that change anything
// (write, truncate, remove, rename and link into a place, make any kind of entry), device
// ioctls, reaching a pathname Unix socket, TCP bind and connect, and the scopes (signals,
// abstract Unix sockets). Reads and execution are not handled, so anything may still be read
// and run.
struct LandlockRights {
    std::uint64_t fs = 0;
    std::uint64_t net = 0;
    std::uint64_t scoped = 0;
};
LandlockRights write_confinement_rights(int abi) noexcept;

// Of those, the rights the writable directory gets: all but making device nodes, which no place
// is granted (a node made in the workspace would reach the device itself).
std::uint64_t granted_rights(std::uint64_t fs) noexcept;

// Of those, the rights a single file gets (Landlock allows only these on a non-directory).
std::uint64_t file_rights(std::uint64_t fs) noexcept;

// Which call of building a ruleset failed.
enum class LandlockStep {
    none,
    create_ruleset,
    not_a_ruleset,  // the call returned a descriptor the kernel does not know as a ruleset
    add_directory_rule,
    add_file_rule,
};

struct LandlockRuleset {
    UniqueFd fd;  // close-on-exec, as the kernel makes it
    LandlockStep step = LandlockStep::none;
    int error = 0;
};

// A ruleset that handles `rights` and allows granted_rights() of them beneath the directory open
// at `writable_dir` and the file rights on the file open at `writable_file` (both may be O_PATH
// descriptors). With no rule for them, TCP bind and connect are refused altogether.
LandlockRuleset make_landlock_ruleset(const LandlockRights& rights, int writable_dir,
                                      int writable_file) noexcept;

// For tests only: the call that stands in for landlock_create_ruleset (as the system call:
// a descriptor or a version, or -1 with errno set); nullptr puts the kernel's back. A program
// sets it before it starts any thread.
using CreateRulesetCall = long (*)(const void* attr, std::size_t size, std::uint32_t flags);
void replace_landlock_create_ruleset(CreateRulesetCall call) noexcept;

}  // namespace foundation
