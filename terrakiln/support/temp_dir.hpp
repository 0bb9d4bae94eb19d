#pragma once

#include <filesystem>

namespace terrakiln {

// A fresh directory under the system's temporary directory, removed with everything in it when
// the owner goes away.
class TempDir {
  public:
    TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

}  // namespace terrakiln
