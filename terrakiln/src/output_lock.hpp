#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "foundation/unique_fd.hpp"
#include "terrakiln/src/result.hpp"

namespace terrakiln {

// Exclusive use of one output path for the whole of a bake's writing and publishing, so that two
// bakes into the same path run one after the other instead of interleaving their files.
//
// The lock is flock(2) on the output directory itself when it exists, or on its parent while it
// does not (the bake then builds it aside and renames it into place, both in the parent). A bake
// that took the parent and finds the directory created meanwhile moves over to the directory's
// own lock. flock needs no lock file and no write permission, and a killed holder releases it.
// Every path that names the same directory (through symbolic links, "out/" or "./out") takes the
// same lock.
class OutputLock {
  public:
    // Waits for the lock on `out`, creating its missing parents. `waiting` is called once
    // before a wait, when another bake holds the lock.
    static Result<OutputLock> acquire(const std::filesystem::path& out,
                                      const std::function<void()>& waiting);

    // The locked directory is the output directory's parent: the output does not exist yet.
    bool holds_parent() const { return holds_parent_; }

    // Removes what bakes into this output that were killed left behind: temporary files inside
    // the output directory, and staging directories beside it, each only when its name follows
    // the tool's own pattern and it is what the tool makes (a file, a directory of the tool's
    // files). Staging directories are only touched under the parent's lock, which is tried
    // without waiting when the output directory's own lock is held. Errors are ignored: a
    // leftover that stays is harmless and the next bake tries again.
    void remove_leftovers() const;

  private:
    OutputLock() = default;

    foundation::UniqueFd locked_;  // the directory whose flock is held
    bool holds_parent_ = false;
    std::string name_;  // the output directory's name in its parent, symbolic links resolved
};

// The tool's own names: `.NAME.tmp-PID-N`, NAME being a scenery file, the sidecar or (for a
// staging directory) the output directory's name.
bool is_temporary_name(const std::string& entry, const std::string& final_name);
bool is_own_output_name(const std::string& name);
// A regular file in the output directory open as `dir_fd` named as a temporary of one of the
// tool's own files: what a killed bake left, which the next bake removes.
bool is_leftover_temporary(int dir_fd, const std::string& name);

}  // namespace terrakiln
