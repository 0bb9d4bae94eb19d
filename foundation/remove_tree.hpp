#pragma once

#include <filesystem>
#include <optional>

namespace foundation {

// The first entry a removal could not remove, and why.
struct RemovalFailure {
    std::filesystem::path path;  // the entry: the removed path itself or one below it
    int error = 0;               // errno
};

// Called before the removal opens each directory below the root, with that directory's path:
// a test's way to change the tree at exactly that moment. Both members may be null.
// `entry_budget`, when above 0, replaces the number of entries the removal reads at most, so a
// test reaches it in moments.
struct RemovalProbe {
    void (*before_descent)(const std::filesystem::path& directory, void* context) = nullptr;
    void* context = nullptr;
    long entry_budget = 0;
};

// Removes `path` and everything below it, whatever another process does to the tree meanwhile:
// - it never follows a symbolic link below the parent of `path` (one in place of `path`, or of
//   any directory inside it, is removed as a link) and never leaves the tree: it works only
//   relative to descriptors of directories it opened inside it, and goes back up through ".."
//   only after checking that it is still the directory it came down from;
// - it holds at most four descriptors at once, whatever the depth;
// - it gives back to the owner the rights to read, enter and write each directory it opens
//   inside the tree (never one outside it), so a directory left with mode 000 or 0500 goes too;
// - an entry that vanishes is no error, and one that appears while its directory is emptied is
//   removed too, up to a bound that keeps a process that never stops writing from holding the
//   removal forever: a directory is read a few thousand entries at a time, and the removal reads
//   about a quarter of a million entries in all before it gives up on what is left, which stays
//   with ENOTEMPTY (the directory being read then).
// Returns nothing when `path` is gone (also when it was never there), else the first entry that
// stayed and its error. `path` itself must name an entry below a directory: "/", "." and ".."
// are refused with EINVAL.
std::optional<RemovalFailure> remove_tree(const std::filesystem::path& path,
                                          const RemovalProbe& probe = {}) noexcept;

// remove_tree, whatever stays.
void remove_tree_quietly(const std::filesystem::path& path) noexcept;

}  // namespace foundation
