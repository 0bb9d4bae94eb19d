#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace foundation {

// A new, uniquely named, empty directory that this object owns and removes with everything in
// it (remove_tree_quietly: whatever stays, stays) when it is destroyed. Move-only; a moved-from
// object owns nothing.
class TempDir {
  public:
    // Creates `<parent>/<prefix>-XXXXXX` (mkdtemp). On failure, the error text names that
    // pattern: "<parent>/<prefix>-XXXXXX: <error>".
    static std::variant<TempDir, std::string> create_in(const std::filesystem::path& parent,
                                                        std::string_view prefix);
    // Takes over a directory the caller has just made itself (a name of its own choosing), to be
    // removed like one made here.
    static TempDir own(std::filesystem::path made) { return TempDir(std::move(made)); }
    // The system's temporary directory: $TMPDIR when set, otherwise /tmp.
    static std::filesystem::path system_temp_directory();

    TempDir(TempDir&& other) noexcept;
    TempDir& operator=(TempDir&& other) noexcept;
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();

    const std::filesystem::path& path() const noexcept { return path_; }

  private:
    explicit TempDir(std::filesystem::path path) : path_(std::move(path)) {}
    void release() noexcept;

    std::filesystem::path path_;
};

}  // namespace foundation
