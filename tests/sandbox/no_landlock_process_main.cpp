// Process entry of a sandboxed suite on a kernel that seems to have no Landlock: every
// landlock_create_ruleset call fails with the errno named by PROBE_LANDLOCK_ERRNO ("ENOSYS", no
// Landlock built in; "EOPNOTSUPP", built in but disabled).
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string_view>

#include "foundation/landlock.hpp"
#include "terrakiln_preflight/frame/entry.hpp"

namespace {

int refusal = ENOSYS;

long refuse_ruleset(const void* /*attr*/, std::size_t /*size*/, std::uint32_t /*flags*/) {
    errno = refusal;
    return -1;
}

}  // namespace

int main() {
    const char* chosen = std::getenv("PROBE_LANDLOCK_ERRNO");  // NOLINT(concurrency-mt-unsafe)
    refusal = chosen != nullptr && std::string_view(chosen) == "EOPNOTSUPP" ? EOPNOTSUPP : ENOSYS;
    foundation::replace_landlock_create_ruleset(refuse_ruleset);
    // A write to a closed pipe must fail with EPIPE, not end the suite.
    std::signal(SIGPIPE, SIG_IGN);
    terrakiln_preflight::main();
    return 0;
}
