#pragma once

#include <filesystem>
#include <string>

#include "foundation/remove_tree.hpp"
#include "foundation/temp_dir.hpp"
#include "testsupport/temp_dir.hpp"

namespace faults {

// A fresh directory handed to one suite run as its TMPDIR, so whatever the run leaves behind is
// visible afterwards; removed with its contents when released.
class PrivateTmp {
  public:
    explicit PrivateTmp(
        const std::filesystem::path& parent = foundation::TempDir::system_temp_directory())
        : dir_(testsupport::make_temp_dir("faults", parent)) {}

    const std::filesystem::path& path() const { return dir_.path(); }

    // The names left in the directory, one per line; empty when nothing is left.
    std::string leftovers() const {
        std::string names;
        for (const auto& entry : std::filesystem::directory_iterator(path())) {
            names += entry.path().filename().native() + "\n";
        }
        return names;
    }

    // Clears the directory between runs that share it, after its leftovers were counted.
    void clear() const {
        for (const auto& entry : std::filesystem::directory_iterator(path())) {
            foundation::remove_tree_quietly(entry.path());
        }
    }

  private:
    foundation::TempDir dir_;
};

}  // namespace faults
