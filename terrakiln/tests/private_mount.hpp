#pragma once

// File systems mounted for one test: a small tmpfs (a disk that fills up) or a read-only view of a
// directory. They are made in a mount namespace of the test process's own, so no other process
// sees them and they vanish with the process even if it dies before unmounting.

#include <filesystem>
#include <optional>
#include <string>

namespace terrakiln::testing {

// Moves this process into a private mount namespace, once; the tool started afterwards inherits
// it. Empty when that worked, otherwise why not (for a test to skip).
std::optional<std::string> enter_private_mounts();

class Mount {
  public:
    // A tmpfs at `where` with mount `options` (e.g. "size=64k,nr_inodes=10").
    static Mount tmpfs(const std::filesystem::path& where, const std::string& options);
    // `dir` made read-only in place: a read-only bind mount of itself.
    static Mount read_only(const std::filesystem::path& dir);

    Mount(Mount&& other) noexcept;
    Mount& operator=(Mount&&) = delete;
    Mount(const Mount&) = delete;
    Mount& operator=(const Mount&) = delete;
    ~Mount();

  private:
    explicit Mount(std::filesystem::path where) : where_(std::move(where)) {}
    std::filesystem::path where_;
};

}  // namespace terrakiln::testing
