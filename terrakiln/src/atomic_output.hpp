#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "foundation/unique_fd.hpp"
#include "terrakiln/src/result.hpp"

namespace terrakiln {

// What only a staged output directory has: the parent held open, the temporary name the
// directory is built under there, and the name (and path as given) it is published as.
class Staging {
  public:
    Staging(foundation::UniqueFd parent_fd, std::string staging_name, std::string final_name,
            std::filesystem::path final_path)
        : parent_fd_(std::move(parent_fd)),
          staging_name_(std::move(staging_name)),
          final_name_(std::move(final_name)),
          final_path_(std::move(final_path)) {}

    const std::filesystem::path& final_path() const { return final_path_; }

    // Renames the staging directory to its final name; refuses if something took that name
    // meanwhile.
    Status move_into_place() const;
    // Makes the rename durable.
    Status sync_parent() const;
    // Removes the staging directory, open as `dir_fd`, with the files in it.
    void discard(int dir_fd) const noexcept;

  private:
    foundation::UniqueFd parent_fd_;
    std::string staging_name_;
    std::string final_name_;
    std::filesystem::path final_path_;
};

// The output directory, held open so that every file is created, renamed and synced relative to
// the same directory even if its path changes meanwhile.
//
// A directory that does not exist yet is staged: built under a temporary name beside its final
// one (`.NAME.tmp-PID-N`), where files are written under their own names, and renamed into place
// whole by publish(). Until then nothing of it is visible under its name, and a staged
// directory that is never published is removed with its contents, so a failed bake leaves
// nothing. An existing directory is written in place, one temporary per file.
class OutputDir {
  public:
    // Opens the directory, staging it (with any missing parents created) when it is missing.
    static Result<OutputDir> open_or_create(const std::filesystem::path& path);

    OutputDir(OutputDir&& other) noexcept;
    OutputDir& operator=(OutputDir&&) = delete;
    OutputDir(const OutputDir&) = delete;
    OutputDir& operator=(const OutputDir&) = delete;
    ~OutputDir();

    int fd() const { return fd_.get(); }
    // Where the files are written now: the staging directory until it is published.
    const std::filesystem::path& path() const { return path_; }
    // Files are written under their final names, and commit without a rename.
    bool staged() const { return staging_.has_value(); }

    // Makes the directory's entries (renames, removals) durable.
    Status sync() const;
    // Makes everything written to the directory's file system durable at once: cheaper than one
    // fsync per file when there are many.
    Status sync_filesystem() const;
    // Removes `name`; true when there was something to remove.
    Result<bool> remove(const std::string& name) const;
    // Moves a staged directory, synced by the caller, into place under its final name and makes
    // that durable; refuses if something took that name meanwhile. Nothing to do otherwise.
    Status publish();

  private:
    OutputDir(foundation::UniqueFd fd, std::filesystem::path path, std::optional<Staging> staging)
        : fd_(std::move(fd)), path_(std::move(path)), staging_(std::move(staging)) {}
    static Result<OutputDir> stage(const std::filesystem::path& parent, const std::string& name,
                                   const std::filesystem::path& path);

    foundation::UniqueFd fd_;
    std::filesystem::path path_;
    std::optional<Staging> staging_;  // until published
};

// A file written whole under a temporary name in the output directory, waiting to be renamed
// over its final name. Until then the temporary is removed when the owner goes away, so a failed
// bake leaves none behind. In a staged directory the file has its final name from the start.
class PendingFile {
  public:
    // Writes `content` to a new temporary; with `make_durable` its data is fsync'd before this
    // returns, otherwise the caller syncs the whole file system before committing.
    static Result<PendingFile> write(const OutputDir& dir, std::string final_name,
                                     std::string_view content, bool make_durable);

    PendingFile(PendingFile&& other) noexcept;
    PendingFile& operator=(PendingFile&& other) noexcept;
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    ~PendingFile();

    // Renames the temporary over the final name. The rename is durable once the directory is
    // synced.
    Status commit();

    const std::string& temp_name() const { return temp_name_; }

  private:
    PendingFile(const OutputDir& dir, std::string temp_name, std::string final_name)
        : dir_(&dir), temp_name_(std::move(temp_name)), final_name_(std::move(final_name)) {}
    void discard() noexcept;

    const OutputDir* dir_ = nullptr;
    std::string temp_name_;
    std::string final_name_;
};

}  // namespace terrakiln
