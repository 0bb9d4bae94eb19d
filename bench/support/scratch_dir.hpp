#pragma once

#include <filesystem>

namespace terrakiln_bench {

// A new, uniquely named directory under $TMPDIR (or /tmp), removed with everything in it when
// the owner goes away. Throws std::system_error when it cannot be created.
class ScratchDir {
  public:
    explicit ScratchDir(const char* prefix = "terrakiln-bench");
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    ScratchDir(ScratchDir&&) = delete;
    ScratchDir& operator=(ScratchDir&&) = delete;
    ~ScratchDir();

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

}  // namespace terrakiln_bench
