/*
 * Reads and clears Linux capability sets through raw system calls. Dropping runs in a fixed order:
 * note whether anything is permitted, shrink the bounding set, clear the ambient set, then empty
 * the remaining three. The query reads the same kernel data and changes nothing.
 */
#include "foundation/capabilities.hpp"

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace foundation {

namespace {

using CapData = std::array<__user_cap_data_struct, _LINUX_CAPABILITY_U32S_3>;

// Version 3 splits each set into two 32-bit words, so capability 40 is bit 8 of the second; pid 0
// means the caller.
int capget(CapData& data) {
    __user_cap_header_struct header{.version = _LINUX_CAPABILITY_VERSION_3, .pid = 0};
    return ::syscall(SYS_capget, &header, data.data()) == 0 ? 0 : errno;
}

int capset(const CapData& data) {
    __user_cap_header_struct header{.version = _LINUX_CAPABILITY_VERSION_3, .pid = 0};
    return ::syscall(SYS_capset, &header, data.data()) == 0 ? 0 : errno;
}

// The kernel has at most 64 capabilities; it refuses a number past its last with EINVAL.
constexpr int capability_limit = 64;

}  // namespace

int drop_all_capabilities() noexcept {
    CapData held{};
    if (const int error = capget(held); error != 0) {
        return error;
    }
    bool any_permitted = false;
    for (const __user_cap_data_struct& word : held) {
        any_permitted = any_permitted || word.permitted != 0;
    }
    for (int capability = 0; capability < capability_limit; ++capability) {
        if (::prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) == 0) {
            continue;
        }
        if (errno == EINVAL) {
            break;
        }
        // EPERM is tolerated only when nothing is permitted; further drops would be refused too,
        // so the loop ends.
        if (errno != EPERM || any_permitted) {
            return errno;
        }
        break;
    }
    if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL) {
        return errno;
    }
    // Must come last: the bounding drops need CAP_SETPCAP, which this gives up.
    return capset(CapData{});
}

int holds_capabilities() noexcept {
    CapData held{};
    if (const int error = capget(held); error != 0) {
        // Negated because EPERM is 1 and would otherwise read as "yes".
        return -error;
    }
    for (const __user_cap_data_struct& word : held) {
        if (word.permitted != 0 || word.effective != 0) {
            return 1;
        }
    }
    return 0;
}

}  // namespace foundation
