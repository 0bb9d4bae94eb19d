#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "result.hpp"
#include "unique_fd.hpp"

namespace terrakiln {

// The output directory, held open so that every file is created, renamed and synced relative to
// the same directory even if its path changes meanwhile.
class OutputDir {
  public:
    // Opens the directory, creating it and any missing parents first.
    static Result<OutputDir> open_or_create(const std::filesystem::path& path);

    int fd() const { return fd_.get(); }
    const std::filesystem::path& path() const { return path_; }

    // Makes the directory's entries (renames, removals) durable.
    Status sync() const;
    // Makes everything written to the directory's file system durable at once: cheaper than one
    // fsync per file when there are many.
    Status sync_filesystem() const;
    // Removes `name`; true when there was something to remove.
    Result<bool> remove(const std::string& name) const;

  private:
    OutputDir(UniqueFd fd, std::filesystem::path path)
        : fd_(std::move(fd)), path_(std::move(path)) {}

    UniqueFd fd_;
    std::filesystem::path path_;
};

// A file written whole under a temporary name in the output directory, waiting to be renamed
// over its final name. Until then the temporary is removed when the owner goes away, so a failed
// bake leaves none behind.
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
