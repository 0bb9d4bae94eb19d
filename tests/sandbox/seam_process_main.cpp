// Process entry of a sandboxed suite on a machine that is not what it seems, chosen by
// PROBE_SEAM, through a seccomp filter around the suite (inherited by every tool it starts) or
// the ruleset call's seam:
// - "no_namespaces": unshare fails with EPERM, as where unprivileged user namespaces are off;
// - "fake_landlock": the three Landlock calls return 0 and do nothing;
// - "fake_descriptor": landlock_create_ruleset reports the kernel's ABI but hands back
//   descriptor 0, the suite's standard input, for a ruleset;
// - "fake_restrict": landlock_restrict_self returns 0 and does nothing.
// At exit it says on standard error whether its standard input is still the one it started with.
#include <fcntl.h>
#include <seccomp.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string_view>

#include "foundation/landlock.hpp"
#include "terrakiln_preflight/frame/entry.hpp"

namespace {

constexpr int create_ruleset_call = 444;
constexpr int add_rule_call = 445;
constexpr int restrict_self_call = 446;

struct stat stdin_at_start {};

void say_whether_stdin_stayed() {
    struct stat now {};
    const bool same = ::fstat(STDIN_FILENO, &now) == 0 && now.st_dev == stdin_at_start.st_dev &&
                      now.st_ino == stdin_at_start.st_ino;
    std::fputs(same ? "seam: standard input kept\n" : "seam: standard input lost\n", stderr);
}

// Each of `calls` returns `result` without running.
void filter_calls(std::initializer_list<int> calls, std::uint32_t action) {
    scmp_filter_ctx context = seccomp_init(SCMP_ACT_ALLOW);
    for (const int call : calls) {
        if (context == nullptr || seccomp_rule_add(context, action, call, 0) != 0) {
            std::abort();
        }
    }
    if (seccomp_load(context) != 0) {
        std::abort();
    }
    seccomp_release(context);
}

long version_or_stdin(const void* attr, std::size_t size, std::uint32_t flags) {
    if (attr == nullptr && size == 0 && flags != 0) {
        return ::syscall(create_ruleset_call, attr, size, flags);
    }
    return STDIN_FILENO;
}

}  // namespace

int main() {
    if (::fstat(STDIN_FILENO, &stdin_at_start) != 0) {
        return 2;
    }
    std::atexit(say_whether_stdin_stayed);
    const char* chosen = std::getenv("PROBE_SEAM");  // NOLINT(concurrency-mt-unsafe)
    const std::string_view seam = chosen == nullptr ? "" : chosen;
    if (seam == "no_namespaces") {
        filter_calls({SCMP_SYS(unshare)}, SCMP_ACT_ERRNO(EPERM));
    } else if (seam == "fake_landlock") {
        filter_calls({create_ruleset_call, add_rule_call, restrict_self_call}, SCMP_ACT_ERRNO(0));
    } else if (seam == "fake_descriptor") {
        foundation::replace_landlock_create_ruleset(version_or_stdin);
    } else if (seam == "fake_restrict") {
        filter_calls({restrict_self_call}, SCMP_ACT_ERRNO(0));
    } else if (!seam.empty()) {
        return 2;
    }
    // A write to a closed pipe must fail with EPIPE, not end the suite.
    std::signal(SIGPIPE, SIG_IGN);
    terrakiln_preflight::main();
    return 0;
}
