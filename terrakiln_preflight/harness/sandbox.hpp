#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/confinement.hpp"
#include "foundation/seccomp_filter.hpp"
#include "foundation/spawn.hpp"
#include "foundation/unique_fd.hpp"

namespace terrakiln_preflight {

// The sandbox a tool may be run in (bake_tool_sandboxed()), in layers, each a mechanism of the
// kernel's own, on the tool and everything it starts, with no_new_privs:
// - Landlock: it may write, of every kind (create, write, truncate, remove, rename, link, make
//   directories, FIFOs, sockets), only beneath its workspace, and write to /dev/null; it may
//   make a device node nowhere; from ABI 4 it may not bind or connect TCP sockets, from 5 use a
//   device's ioctls outside its workspace, from 6 signal or reach through an abstract Unix
//   socket any process outside its own domain, from 9 reach a pathname Unix socket outside its
//   workspace.
// - No capabilities, run as root or not, with the caller's user id.
// - Where a mount namespace can be made (as root, or through an unprivileged user namespace):
//   every mount read-only but the workspace and /dev/null, and new network and IPC namespaces
//   and a fresh session keyring.
// - Always a seccomp filter (foundation/seccomp_filter.hpp).
// It may read and run anything. A refused call fails in the tool with EACCES, EPERM or EROFS.
// Its TMPDIR is its workspace, the one place its temporary files (and a launcher's, such as
// valgrind's) may go.

// The layers this machine offers, for the report and for each start.
struct SandboxLayers {
    int abi = 0;               // Landlock ABI the kernel reports (below 1: no real Landlock)
    int landlock_error = 0;    // why it offers none
    int namespaces_error = 0;  // 0: new namespaces (and the read-only world) can be made
    bool in_user_namespace = false;
};
SandboxLayers sandbox_layers();

// Everything one sandboxed start needs, prepared before it: a Landlock ruleset confining a run
// to `workspace`, the filter, the namespaces' plan. Stops the test with "sandbox unavailable:
// {why}; the tool was not run" when it cannot be built, the kernel having no Landlock (or having
// it disabled, or one whose ruleset is not real) among the causes: a tool is never run
// unconfined instead.
class Sandbox {
  public:
    explicit Sandbox(const std::filesystem::path& workspace);
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    const foundation::Confinement& confinement() const noexcept { return confinement_; }
    // This process's environment with TMPDIR set to the workspace, as execve takes it.
    char* const* environment() const noexcept { return environment_.data(); }

  private:
    std::string workspace_;
    std::vector<std::string> variables_;
    std::vector<char*> environment_;
    std::string uid_map_;
    std::string gid_map_;
    foundation::UniqueFd ruleset_;
    foundation::SeccompFilter filter_;
    sock_fprog program_{};
    foundation::Confinement confinement_;
};

// Stops the test as the Sandbox does, for a layer that failed in the child itself.
[[noreturn]] void fail_confinement(foundation::StartStep step, int error);

// What the sandbox holds at this machine, for the reports' "sandbox" property:
// "landlock ABI {n}[ (used as {m})]: {sandbox_restrictions}", or "unavailable: {why}".
std::string sandbox_summary();

// The restrictions in force at Landlock ABI `abi` (at least 1) with the other layers as
// `layers` says, each named once, then what is not held on such a machine.
std::string sandbox_restrictions(int abi, const SandboxLayers& layers);

}  // namespace terrakiln_preflight
