#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace foundation {

// Why TempDir::create_in made no directory.
struct TempDirFailure {
    // The pattern mkdtemp was given, or, with `resolving`, the directory it made (and that was
    // removed again) when that could not be made absolute.
    std::filesystem::path path;
    int error = 0;  // errno
    bool resolving = false;

    // "<pattern>: <error>", or "cannot make <directory> absolute: <error>".
    std::string text() const;
};

// A new, uniquely named, empty directory that this object owns and removes with everything in
// it (remove_tree_quietly: whatever stays, stays) when it is destroyed. Move-only; a moved-from
// object owns nothing.
class TempDir {
  public:
    // Creates `<parent>/<prefix>-XXXXXX` (mkdtemp), made absolute.
    static std::variant<TempDir, TempDirFailure> create_in(const std::filesystem::path& parent,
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
