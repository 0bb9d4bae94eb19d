/*
 * Builds the confinement a tool is started under and puts it into words. sandbox_layers() probes
 * the kernel; the Sandbox constructor stops without real Landlock, then makes the ruleset, the
 * seccomp filter, the environment and the id maps, and ties them together in confinement_. That
 * record borrows from the object's other members, so they must stay alive and unchanged while it
 * is in use. Missing namespaces only drop layers, whereas a missing Landlock or filter ends the
 * run through fail_unavailable(). fail_confinement() words failures of the start steps, and
 * sandbox_summary() reports the same probes without building anything.
 */
#include "terrakiln_preflight/harness/sandbox.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/errno_text.hpp"
#include "foundation/landlock.hpp"
#include "foundation/namespaces.hpp"
#include "foundation/utf8_lossy.hpp"
#include "testrun/fail.hpp"

extern char** environ;  // NOLINT(readability-redundant-declaration): POSIX declares it nowhere

namespace terrakiln_preflight {

namespace {

// The ABI from which a domain scopes signals, so that the child can prove it real.
constexpr int signal_scope_abi = 6;

// ENOSYS means the system call does not exist, EOPNOTSUPP that it exists but Landlock is switched
// off. Other errors get the call's own text alone.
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

// Why the kernel's Landlock cannot confine a tool, or "" when it can: a version below 1 is no
// Landlock, whatever the call that reported it claims.
std::string why_no_real_landlock(const SandboxLayers& layers) {
    if (layers.landlock_error != 0) {
        return why_no_landlock(layers.landlock_error);
    }
    if (layers.abi < 1) {
        return "landlock_create_ruleset reports ABI " + std::to_string(layers.abi) +
               ", no real Landlock";
    }
    return "";
}

// Does not return, which lets open_path() and the switch in make_ruleset() go without a return or
// break after it.
[[noreturn]] void fail_unavailable(const std::string& why) {
    testrun::fail("sandbox unavailable: " + why + "; the tool was not run");
}

// O_PATH yields a descriptor that only names the file, enough for a Landlock rule, and O_CLOEXEC
// keeps it from passing to an executed program.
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

// Caps the kernel's ABI at the newest one foundation knows, so rights and claims go no further
// than that. Were the known ABI 9, a kernel reporting 12 would count as 9 and one reporting 4
// would stay 4.
int usable_abi(int abi) {
    return std::min(abi, foundation::landlock_known_abi);
}

// The descriptors for the workspace and /dev/null are needed only while the rules are added and
// close on return; the caller owns the ruleset descriptor that comes back.
foundation::UniqueFd make_ruleset(const std::filesystem::path& workspace, int abi) {
    const foundation::UniqueFd dir = open_path(workspace, O_DIRECTORY, "workspace");
    const foundation::UniqueFd null = open_path("/dev/null", 0, "the null device");
    foundation::LandlockRuleset made = foundation::make_landlock_ruleset(
        foundation::write_confinement_rights(usable_abi(abi)), dir.get(), null.get());
    switch (made.step) {
        case foundation::LandlockStep::none:
            break;
        case foundation::LandlockStep::create_ruleset:
            fail_unavailable(why_no_landlock(made.error));
        case foundation::LandlockStep::not_a_ruleset:
            fail_unavailable(
                "landlock_create_ruleset returned a descriptor that is no Landlock "
                "ruleset");
        case foundation::LandlockStep::add_directory_rule:
            fail_unavailable("landlock_add_rule for the workspace " +
                             foundation::decode_utf8_lossy(workspace.native()) + ": " +
                             foundation::errno_text(made.error));
        case foundation::LandlockStep::add_file_rule:
            fail_unavailable("landlock_add_rule for /dev/null: " +
                             foundation::errno_text(made.error));
    }
    // A member of a local is not moved implicitly on return, so the move is spelled out.
    return std::move(made.fd);
}

// One line of a uid_map or gid_map: first id inside, first id outside, count. Id 1000 gives "1000
// 1000 1", so the tool keeps its own id and no other id is mapped.
std::string id_map(unsigned id) {
    return std::to_string(id) + " " + std::to_string(id) + " 1";
}

// Lists the protections this kernel does not give. ABI 5 with namespaces yields "; not held:
// signals to other processes not scoped: Landlock ABI 5 < 6; host Unix sockets reachable: Landlock
// ABI 5 < 9"; ABI 9 with namespaces yields an empty string.
std::string not_held(const SandboxLayers& layers, int abi) {
    std::vector<std::string> gaps;
    const std::string at = ": Landlock ABI " + std::to_string(abi) + " < ";
    if (abi < 5) {
        gaps.push_back("device ioctls outside not restricted" + at + "5");
    }
    if (abi < signal_scope_abi) {
        // A network namespace of its own has no abstract socket of the host's.
        gaps.push_back((layers.namespaces_error == 0 ? "signals to other processes not scoped"
                                                     : "signals and abstract Unix sockets "
                                                       "outside not scoped") +
                       at + "6");
    }
    if (abi < 9) {
        gaps.push_back("host Unix sockets reachable" + at + "9");
    }
    if (layers.namespaces_error != 0) {
        gaps.push_back(
            "modes, owners, times and attributes outside changeable: no new namespaces "
            "(unshare: " +
            foundation::errno_text(layers.namespaces_error) + ")");
    }
    std::string text;
    for (const std::string& gap : gaps) {
        text += (text.empty() ? "; not held: " : "; ") + gap;
    }
    return text;
}

}  // namespace

// Landlock is queried on every call, while the namespace answer is kept for the life of the
// process.
SandboxLayers sandbox_layers() {
    SandboxLayers layers;
    const foundation::LandlockAbi abi = foundation::landlock_abi();
    layers.abi = abi.version;
    layers.landlock_error = abi.error;
    // The same answer for the whole run: asked once, of a child.
    static const bool unprivileged = ::geteuid() != 0;
    static const int namespaces_error = foundation::namespaces_error(unprivileged);
    layers.namespaces_error = namespaces_error;
    // Set from the user id alone, even when namespaces cannot be made; namespaces_error tells
    // whether they can.
    layers.in_user_namespace = unprivileged;
    return layers;
}

Sandbox::Sandbox(const std::filesystem::path& workspace) : workspace_(workspace.native()) {
    const SandboxLayers layers = sandbox_layers();
    if (const std::string why = why_no_real_landlock(layers); !why.empty()) {
        fail_unavailable(why);
    }
    ruleset_ = make_ruleset(workspace, layers.abi);
    filter_ = foundation::make_tool_filter();
    if (filter_.error != 0) {
        fail_unavailable("building the seccomp filter: " + foundation::errno_text(filter_.error));
    }
    program_ = foundation::filter_program(filter_);
    // An inherited TMPDIR is dropped before the new one is added, since with two entries it would
    // be up to the tool which one counts. The new value puts temporary files in the workspace,
    // where the tool may write.
    for (char** variable = environ; *variable != nullptr; ++variable) {
        if (!std::string_view(*variable).starts_with("TMPDIR=")) {
            variables_.emplace_back(*variable);
        }
    }
    variables_.push_back("TMPDIR=" + workspace_);
    // Pointers are taken only once variables_ is complete: a later push_back could reallocate it
    // and move the strings, leaving earlier pointers dangling.
    for (std::string& variable : variables_) {
        environment_.push_back(variable.data());
    }
    // The null pointer ends the array, as execve expects of an environment.
    environment_.push_back(nullptr);
    uid_map_ = id_map(::getuid());
    gid_map_ = id_map(::getgid());
    // Holds borrowed pointers and a borrowed descriptor, so the id maps must be filled in before
    // this point. The read-only view of the world depends on the new namespaces, so one probe
    // result switches both. Signal scoping is claimed only when the capped ABI reaches
    // signal_scope_abi.
    confinement_ = {
        .new_namespaces = layers.namespaces_error == 0,
        .in_user_namespace = layers.in_user_namespace,
        .uid_map = uid_map_.c_str(),
        .gid_map = gid_map_.c_str(),
        .read_only_world = layers.namespaces_error == 0,
        .writable_dir = workspace_.c_str(),
        .writable_file = "/dev/null",
        .landlock_ruleset = ruleset_.get(),
        .ruleset_scopes_signals = usable_abi(layers.abi) >= signal_scope_abi,
        .drop_capabilities = true,
        .filter = &program_,
    };
}

// Turns the start step that failed and its errno into the message that ends the run. The
// unreal_domain case leaves the errno text out, because there the call itself reported success.
void fail_confinement(foundation::StartStep step, int error) {
    const std::string why = ": " + foundation::errno_text(error);
    switch (step) {
        case foundation::StartStep::namespaces:
            fail_unavailable("new namespaces for the tool (unshare, id maps, keyctl)" + why);
        case foundation::StartStep::read_only_world:
            fail_unavailable("making all but the workspace read-only for the tool (mount)" + why);
        case foundation::StartStep::unreal_domain:
            fail_unavailable(
                "landlock_restrict_self returned, yet the tool could still signal "
                "the suite: no real Landlock domain");
        case foundation::StartStep::capabilities:
            fail_unavailable("clearing the tool's capabilities" + why);
        case foundation::StartStep::filter:
            fail_unavailable("loading the seccomp filter" + why);
        default:
            fail_unavailable("confining the tool (no_new_privs, landlock_restrict_self)" + why);
    }
}

// Expects the ABI already capped by usable_abi(), and reads layers only for the namespace result.
// The clauses add up with the ABI: 3 has neither parenthesis and no TCP clause, 4 adds TCP, 5 adds
// device ioctls.
std::string sandbox_restrictions(int abi, const SandboxLayers& layers) {
    std::string text = "writes only beneath the workspace and to /dev/null";
    if (abi < 2) {
        text += " (a rename or link across directories refused everywhere)";
    }
    if (abi < 3) {
        text += " (truncate by path not restricted)";
    }
    text += "; device nodes made nowhere";
    if (abi >= 4) {
        text += "; TCP bind and connect refused";
    }
    if (abi >= 5) {
        text += "; device ioctls refused outside the workspace and /dev/null";
    }
    if (abi >= signal_scope_abi) {
        text += "; signals and abstract Unix sockets scoped to the tool";
    }
    if (abi >= 9) {
        text += "; pathname Unix sockets reachable only beneath the workspace";
    }
    text += "; no capabilities";
    if (layers.namespaces_error == 0) {
        text +=
            "; all but the workspace and /dev/null read-only; new network and IPC namespaces "
            "and session keyring";
    }
    text +=
        "; seccomp: sockets but AF_UNIX, SysV IPC, POSIX message queues, keyrings, bpf, io_uring "
        "and new user namespaces refused; limits, priorities and CPUs of other processes out of "
        "reach";
    return text + not_held(layers, abi);
}

// Returns the reason as text when Landlock is missing, where the Sandbox constructor would end the
// run.
std::string sandbox_summary() {
    const SandboxLayers layers = sandbox_layers();
    if (const std::string why = why_no_real_landlock(layers); !why.empty()) {
        return "unavailable: " + why;
    }
    std::string summary = "landlock ABI " + std::to_string(layers.abi);
    // Shows both numbers when the cap applies, since the restrictions that follow are those of the
    // lower one.
    if (layers.abi > usable_abi(layers.abi)) {
        summary += " (used as " + std::to_string(usable_abi(layers.abi)) + ")";
    }
    return summary + ": " + sandbox_restrictions(usable_abi(layers.abi), layers);
}

}  // namespace terrakiln_preflight
