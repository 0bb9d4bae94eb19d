#pragma once

#include <cstdlib>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace faults {

// A fresh directory handed to one suite run as its TMPDIR, so whatever the run leaves behind is
// visible afterwards; removed with its contents when released.
class PrivateTmp {
  public:
    explicit PrivateTmp(
        const std::filesystem::path& parent = std::filesystem::temp_directory_path()) {
        std::string pattern = (parent / "faults-XXXXXX").native();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp in " + parent.native() + " failed");
        }
        path_ = pattern;
    }
    PrivateTmp(const PrivateTmp&) = delete;
    PrivateTmp& operator=(const PrivateTmp&) = delete;
    ~PrivateTmp() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }

    const std::filesystem::path& path() const { return path_; }

    // The names left in the directory, one per line; empty when nothing is left.
    std::string leftovers() const {
        std::string names;
        for (const auto& entry : std::filesystem::directory_iterator(path_)) {
            names += entry.path().filename().native() + "\n";
        }
        return names;
    }

    // Clears the directory between runs that share it, after its leftovers were counted.
    void clear() const {
        for (const auto& entry : std::filesystem::directory_iterator(path_)) {
            std::error_code ignored;
            std::filesystem::remove_all(entry.path(), ignored);
        }
    }

  private:
    std::filesystem::path path_;
};

}  // namespace faults
