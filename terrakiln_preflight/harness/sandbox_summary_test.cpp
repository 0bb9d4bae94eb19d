// The "sandbox" report property, whole, for kernels this suite sees through the ruleset call's
// seam: one whose Landlock is newer than any ABI known here is named with the ABI it is used as.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/landlock.hpp"
#include "terrakiln_preflight/harness/sandbox.hpp"

namespace terrakiln_preflight {
namespace {

// The version a stand-in kernel reports; its ruleset calls are never reached by the summary.
int reported_abi = 0;

// Replaces the ruleset call for the fixture below. It ignores its arguments, so whatever the
// caller asks, the answer is the ABI number in reported_abi.
long report_abi(const void* /*attr*/, std::size_t /*size*/, std::uint32_t /*flags*/) {
    // Set on success too, which does no harm under the system call convention: errno counts only
    // after a return of -1.
    errno = ENOSYS;
    // Zero or less becomes -1 with ENOSYS, as from a kernel without the call; a reported_abi of 4
    // comes back as 4.
    return reported_abi > 0 ? reported_abi : -1;
}

// reported_abi is a global that the fixture does not reset, so each test sets it before it asks
// for the summary.
class SandboxSummary : public ::testing::Test {
  protected:
    void SetUp() override { foundation::replace_landlock_create_ruleset(report_abi); }
    // GoogleTest runs this after a fatal failure in the body as well, so the replacement does not
    // stay in place for later tests of the process.
    void TearDown() override { foundation::replace_landlock_create_ruleset(nullptr); }
};

// Both numbers derive from the constant, so the test holds when the known ABI is raised. Were it
// 9, the kernel would report 10 and the text would begin "landlock ABI 10 (used as 9): ".
TEST_F(SandboxSummary, AKernelNewerThanEveryKnownAbiIsNamedWithTheAbiItIsUsedAs) {
    constexpr int known = foundation::landlock_known_abi;
    reported_abi = known + 1;
    // The restrictions are asked for at the known ABI, not the reported one. The layers come from
    // the machine itself, so the expected text follows whether namespaces can be made there; the
    // wording is pinned by the table test below.
    EXPECT_EQ(sandbox_summary(), "landlock ABI " + std::to_string(known + 1) + " (used as " +
                                     std::to_string(known) +
                                     "): " + sandbox_restrictions(known, sandbox_layers()));
}

// The boundary case: at exactly the known ABI the two numbers agree, and the "(used as ...)" part
// must be absent.
TEST_F(SandboxSummary, AKernelAtAKnownAbiIsNamedByItAlone) {
    reported_abi = foundation::landlock_known_abi;
    EXPECT_EQ(sandbox_summary(), "landlock ABI " + std::to_string(reported_abi) + ": " +
                                     sandbox_restrictions(reported_abi, sandbox_layers()));
}

// The whole text, by the layers a machine offers: each layer in force named once, then each
// promise not held there.
TEST(SandboxRestrictions, NameEachLayerInForceAndEachPromiseNotHeld) {
    const struct {
        // The ABI the text is written for, which may be lower than the one in layers: the first
        // row uses 9 on a kernel that reports 11.
        int abi;
        // Fields a row leaves out keep their defaults, so namespaces_error is 0 and namespaces
        // count as available. Only the rows for 6 and 4 set EPERM; they lose the read-only and
        // namespace clauses and end with the unshare error.
        SandboxLayers layers;
        // "not held" lists Landlock gaps by rising ABI, then the namespaces, and is absent when
        // nothing is missing, as in the row for 9. The rows for 4 and 1 word the signal gap
        // differently: abstract Unix sockets belong to a network namespace, so the new one in the
        // row for 1 leaves only signals unscoped.
        std::string text;
    } cases[] = {
        {9,
         {.abi = 11},
         "writes only beneath the workspace and to /dev/null; device nodes made nowhere; TCP bind "
         "and connect refused; device ioctls refused outside the workspace and /dev/null; signals "
         "and abstract Unix sockets scoped to the tool; pathname Unix sockets reachable only "
         "beneath the workspace; no capabilities; all but the workspace and /dev/null read-only; "
         "new network and IPC namespaces and session keyring; seccomp: sockets but AF_UNIX, SysV "
         "IPC, POSIX message queues, keyrings, bpf, io_uring and new user namespaces refused; "
         "limits, priorities and CPUs of other processes out of reach"},
        {6,
         {.abi = 6, .namespaces_error = EPERM},
         "writes only beneath the workspace and to /dev/null; device nodes made nowhere; TCP bind "
         "and connect refused; device ioctls refused outside the workspace and /dev/null; signals "
         "and abstract Unix sockets scoped to the tool; no capabilities; seccomp: sockets but "
         "AF_UNIX, SysV IPC, POSIX message queues, keyrings, bpf, io_uring and new user namespaces "
         "refused; limits, priorities and CPUs of other processes out of reach; not held: "
         "host Unix sockets reachable: Landlock ABI 6 < 9; modes, owners, times and attributes "
         "outside changeable: no new namespaces (unshare: Operation not permitted)"},
        {4,
         {.abi = 4, .namespaces_error = EPERM},
         "writes only beneath the workspace and to /dev/null; device nodes made nowhere; TCP bind "
         "and connect refused; no capabilities; seccomp: sockets but AF_UNIX, SysV IPC, POSIX "
         "message queues, keyrings, "
         "bpf, io_uring and new user namespaces refused; limits, priorities and CPUs of other "
         "processes out of reach; not held: device ioctls outside not "
         "restricted: Landlock ABI 4 < 5; signals and abstract Unix sockets outside not scoped: "
         "Landlock ABI 4 < 6; host Unix sockets reachable: Landlock ABI 4 < 9; modes, owners, "
         "times and attributes outside changeable: no new namespaces (unshare: Operation not "
         "permitted)"},
        {8,
         {.abi = 8},
         "writes only beneath the workspace and to /dev/null; device nodes made nowhere; TCP bind "
         "and connect refused; device ioctls refused outside the workspace and /dev/null; signals "
         "and abstract Unix sockets scoped to the tool; no capabilities; all but the workspace and "
         "/dev/null read-only; new network and IPC namespaces and session keyring; seccomp: "
         "sockets but AF_UNIX, SysV IPC, POSIX message queues, keyrings, bpf, io_uring and new "
         "user namespaces refused; limits, priorities and CPUs of other processes out of reach; "
         "not held: host Unix sockets reachable: Landlock ABI 8 < 9"},
        {1,
         {.abi = 1},
         "writes only beneath the workspace and to /dev/null (a rename or link across directories "
         "refused everywhere) (truncate by path not restricted); device nodes made nowhere; no "
         "capabilities; all but the workspace and /dev/null read-only; new network and IPC "
         "namespaces and session keyring; seccomp: sockets but AF_UNIX, SysV IPC, POSIX message "
         "queues, keyrings, bpf, "
         "io_uring and new user namespaces refused; limits, priorities and CPUs of other processes "
         "out of reach; not held: device ioctls outside not "
         "restricted: Landlock ABI 1 < 5; signals to other processes not scoped: Landlock ABI 1 < "
         "6; host Unix sockets reachable: Landlock ABI 1 < 9"},
    };
    for (const auto& c : cases) {
        // Each row has a different ABI, so this number alone tells which one failed.
        SCOPED_TRACE(c.abi);
        // Compares the whole string, so a change of wording, order or punctuation in
        // sandbox_restrictions() needs the same change in the table. A mismatch does not stop the
        // remaining rows.
        EXPECT_EQ(sandbox_restrictions(c.abi, c.layers), c.text);
    }
}

}  // namespace
}  // namespace terrakiln_preflight
