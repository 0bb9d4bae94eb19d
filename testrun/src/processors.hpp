#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

namespace testrun::detail {

// How many processors the scheduler's affinity mask lets this process run on.
std::optional<std::size_t> affinity_count();

// The processors a cgroup v2 "cpu.max" text allows ("QUOTA PERIOD", rounded up, at least 1);
// nothing for "max" or text that does not parse.
std::optional<std::size_t> cpu_max_limit(std::string_view cpu_max);

// The tightest cpu.max limit on the way from this process's cgroup up to the root of the
// cgroup v2 hierarchy mounted at `cgroup_root`. `proc_cgroup` is the process's cgroup list
// ("/proc/self/cgroup"), whose "0::PATH" line names the cgroup.
std::optional<std::size_t> cgroup_cpu_limit(const std::filesystem::path& proc_cgroup,
                                            const std::filesystem::path& cgroup_root);

// The affinity count lowered to the quota; whichever is known alone; 1 when neither is.
std::size_t usable_processors(std::optional<std::size_t> affinity,
                              std::optional<std::size_t> quota);

}  // namespace testrun::detail
