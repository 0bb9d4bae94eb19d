#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/remove_tree.hpp"
#include "foundation/temp_dir.hpp"

namespace terrakiln_preflight {

// Used when the base exists on the machine; the scratch area is created there and left in place.
inline constexpr std::string_view preferred_scratch_base = "/mnt/benchbox1/tmp";
inline constexpr std::string_view scratch_area =
    "/mnt/benchbox1/tmp/tarnwick-scratch/terrakiln-test";

__extension__ using Nanos = unsigned __int128;

// One test's workspace: a scratch run dir or a new temporary directory, owned the same way, so
// releasing the handle deletes the workspace with everything in it. Move-only; a moved-from
// handle owns nothing. Its removal is foundation::remove_tree's: any depth, no link followed,
// locked directories given their rights back.
class Workspace {
  public:
    Workspace(foundation::TempDir dir, bool scratch) : dir_(std::move(dir)), scratch_(scratch) {}

    const std::filesystem::path& path() const noexcept { return dir_.path(); }
    bool is_scratch() const noexcept { return scratch_; }

  private:
    foundation::TempDir dir_;
    bool scratch_;
};

// How many names a scratch run dir tries: each taken name (an entry that exists already, of
// whatever kind) is left alone and the next reading of the clock names another.
inline constexpr int run_dir_attempts = 100;

// The workspace of the calling test, in the scratch area when the preferred base exists, else in
// a new temporary directory. A scratch run dir is always newly made, never one that existed.
// Stops the test with "create scratch run dir: ..." (also when run_dir_attempts names in a row
// are taken) or "tempdir fallback: ..." when it cannot provide one.
Workspace scratch_root();

// Removes again, whatever is at its path now, every workspace this process has made (both kinds
// alike): once the processes the tools left are ended, what one of them wrote into a workspace
// after its test removed it, or what the test's removal could not take from one still being
// written, goes too. Returns what stays: one entry per workspace still on disk, naming the first
// entry of it that could not be removed. Call once no test runs.
std::vector<foundation::RemovalFailure> remove_workspaces_again();

// What scratch_root() decides on, with every outside input as an argument.
struct ScratchPlace {
    std::filesystem::path base;
    std::filesystem::path area;
    std::filesystem::path temp_parent;
};
Workspace scratch_root_at(const ScratchPlace& place, Nanos (*read_clock)());

// Wall-clock nanoseconds since the Unix epoch, 0 when the clock reads earlier than the epoch.
Nanos nanos_since_epoch(std::int64_t seconds, std::int64_t nanoseconds);
Nanos read_wall_clock();

// Raises `reading` above every reading issued before in this process, so two run dirs of one
// process never share a name.
Nanos issue_unique_reading(Nanos reading);

// "run-{pid}-{nanos}", both unsigned decimal.
std::string run_dir_name(std::uint32_t pid, Nanos nanos);

}  // namespace terrakiln_preflight
