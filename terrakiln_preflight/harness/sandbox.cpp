#include "terrakiln_preflight/harness/sandbox.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <utility>

#include "foundation/errno_text.hpp"
#include "foundation/landlock.hpp"
#include "foundation/utf8_lossy.hpp"
#include "testrun/fail.hpp"

namespace terrakiln_preflight {

namespace {

std::string why_no_landlock(int error) {
    std::string call = "landlock_create_ruleset: " + foundation::errno_text(error);
    if (error == ENOSYS) {
        return "this kernel has no Landlock (" + call + ")";
    }
    if (error == EOPNOTSUPP) {
        return "Landlock is disabled in this kernel, not among its active security modules (" +
               call + ")";
    }
    return call;
}

[[noreturn]] void fail_unavailable(const std::string& why) {
    testrun::fail("sandbox unavailable: " + why + "; the tool was not run");
}

foundation::UniqueFd open_path(const std::filesystem::path& path, int flags,
                               std::string_view what) {
    foundation::UniqueFd fd(::open(path.c_str(), O_PATH | O_CLOEXEC | flags));
    if (!fd.valid()) {
        fail_unavailable("open " + std::string(what) + " " +
                         foundation::decode_utf8_lossy(path.native()) + ": " +
                         foundation::errno_text(errno));
    }
    return fd;
}

int usable_abi(const foundation::LandlockAbi& abi) {
    return std::min(abi.version, foundation::landlock_known_abi);
}

}  // namespace

foundation::UniqueFd sandbox_ruleset(const std::filesystem::path& workspace) {
    const foundation::LandlockAbi abi = foundation::landlock_abi();
    if (abi.error != 0) {
        fail_unavailable(why_no_landlock(abi.error));
    }
    const foundation::UniqueFd dir = open_path(workspace, O_DIRECTORY, "workspace");
    const foundation::UniqueFd null = open_path("/dev/null", 0, "the null device");
    foundation::LandlockRuleset made = foundation::make_landlock_ruleset(
        foundation::write_confinement_rights(usable_abi(abi)), dir.get(), null.get());
    switch (made.step) {
        case foundation::LandlockStep::none:
            break;
        case foundation::LandlockStep::create_ruleset:
            fail_unavailable(why_no_landlock(made.error));
        case foundation::LandlockStep::add_directory_rule:
            fail_unavailable("landlock_add_rule for the workspace " +
                             foundation::decode_utf8_lossy(workspace.native()) + ": " +
                             foundation::errno_text(made.error));
        case foundation::LandlockStep::add_file_rule:
            fail_unavailable("landlock_add_rule for /dev/null: " +
                             foundation::errno_text(made.error));
    }
    return std::move(made.fd);
}

void fail_confinement(int error) {
    fail_unavailable("confining the tool (no_new_privs, landlock_restrict_self): " +
                     foundation::errno_text(error));
}

std::string sandbox_restrictions(int abi) {
    std::string text = "writes only beneath the workspace and to /dev/null";
    if (abi < 2) {
        text += " (a rename or link across directories refused everywhere)";
    }
    if (abi < 3) {
        text += " (truncate by path not restricted)";
    }
    if (abi >= 4) {
        text += "; TCP bind and connect refused";
    }
    if (abi >= 5) {
        text += "; device ioctls refused outside the workspace and /dev/null";
    }
    if (abi >= 6) {
        text += "; signals and abstract Unix sockets scoped to the tool";
    }
    return text;
}

std::string sandbox_summary() {
    const foundation::LandlockAbi abi = foundation::landlock_abi();
    if (abi.error != 0) {
        return "unavailable: " + why_no_landlock(abi.error);
    }
    std::string summary = "landlock ABI " + std::to_string(abi.version);
    if (abi.version > usable_abi(abi)) {
        summary += " (used as " + std::to_string(usable_abi(abi)) + ")";
    }
    return summary + ": " + sandbox_restrictions(usable_abi(abi));
}

}  // namespace terrakiln_preflight
