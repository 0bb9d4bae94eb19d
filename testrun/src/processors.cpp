/*
 * Works out how many processors this process may use, from the scheduler's affinity mask and the
 * cgroup v2 CPU quota. processor_count asks both sources and lets usable_processors combine them.
 * Each source yields nothing when it can't tell, so a failed read or an unparsable limit leaves
 * the decision to the other source, and to 1 when both are silent.
 */
#include "testrun/src/processors.hpp"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "testrun/run.hpp"

namespace testrun {
namespace detail {
namespace {

std::optional<std::string> read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Accepts text only if all of it is one decimal number: empty text, a sign, a space, trailing
// characters or a value beyond 64 bits give nothing.
std::optional<std::uint64_t> number(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::optional<std::size_t> affinity_count() {
    // Start at the usual mask size and grow it for machines with more processors than that.
    for (int cpus = CPU_SETSIZE; cpus <= (1 << 20); cpus *= 2) {
        const std::size_t size = CPU_ALLOC_SIZE(cpus);
        const std::unique_ptr<cpu_set_t, void (*)(cpu_set_t*)> set(
            CPU_ALLOC(cpus), [](cpu_set_t* mask) { CPU_FREE(mask); });
        if (!set) {
            return std::nullopt;
        }
        if (::sched_getaffinity(0, size, set.get()) == 0) {
            const int count = CPU_COUNT_S(size, set.get());
            return count > 0 ? std::optional<std::size_t>(count) : std::nullopt;
        }
        // EINVAL is how the kernel says the mask is too small for it, so only that error is worth
        // another try with twice the size.
        if (errno != EINVAL) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::optional<std::size_t> cpu_max_limit(std::string_view cpu_max) {
    while (!cpu_max.empty() && (cpu_max.back() == '\n' || cpu_max.back() == ' ')) {
        cpu_max.remove_suffix(1);
    }
    const std::size_t space = cpu_max.find(' ');
    if (space == std::string_view::npos) {
        return std::nullopt;
    }
    const auto quota = number(cpu_max.substr(0, space));  // "max" does not parse: no limit
    const auto period = number(cpu_max.substr(space + 1));
    if (!quota || !period || *period == 0) {
        return std::nullopt;
    }
    // Adding period - 1 rounds the division up: "150000 100000" gives 249999 / 100000 = 2. A quota
    // of 0 would give 0, which the next line raises to 1.
    const std::uint64_t cpus = (*quota + *period - 1) / *period;
    return static_cast<std::size_t>(std::max<std::uint64_t>(cpus, 1));
}

std::optional<std::size_t> cgroup_cpu_limit(const std::filesystem::path& proc_cgroup,
                                            const std::filesystem::path& cgroup_root) {
    const auto list = read_text(proc_cgroup);
    if (!list) {
        return std::nullopt;
    }
    std::istringstream lines(*list);
    std::string line;
    std::optional<std::filesystem::path> own;
    while (std::getline(lines, line)) {
        if (line.starts_with("0::/")) {
            // Dropping the leading slash keeps the path relative; appending an absolute path to
            // cgroup_root below would replace the root instead of extending it.
            own = std::filesystem::path(line.substr(4));
        }
    }
    if (!own) {
        return std::nullopt;
    }
    std::optional<std::size_t> tightest;
    // Every ancestor's limit applies too; the root cgroup has no cpu.max.
    for (std::filesystem::path at = *own;; at = at.parent_path()) {
        if (const auto text = read_text(cgroup_root / at / "cpu.max")) {
            if (const auto limit = cpu_max_limit(*text)) {
                // The first limit found stands in for the missing minimum.
                tightest = std::min(tightest.value_or(*limit), *limit);
            }
        }
        // Tested after the read, so "a/b" tries a/b, a and then the root itself, where the path is
        // empty. The second condition ends the walk for an absolute path, whose topmost parent is
        // itself.
        if (at.empty() || at == at.parent_path()) {
            break;
        }
    }
    return tightest;
}

std::size_t usable_processors(std::optional<std::size_t> affinity,
                              std::optional<std::size_t> quota) {
    if (affinity && quota) {
        return std::min(*affinity, *quota);
    }
    return affinity.value_or(quota.value_or(1));
}

}  // namespace detail

std::size_t processor_count() {
    return detail::usable_processors(
        detail::affinity_count(), detail::cgroup_cpu_limit("/proc/self/cgroup", "/sys/fs/cgroup"));
}

}  // namespace testrun
