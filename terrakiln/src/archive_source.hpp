#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "foundation/unique_fd.hpp"
#include "terrakiln/src/bytes.hpp"
#include "terrakiln/src/result.hpp"

namespace terrakiln {

// Where an archive's bytes come from. The reader asks for the few blocks it needs, never for the
// whole file, so an archive of gigabytes costs no more memory than one of kilobytes.
class ArchiveSource {
  public:
    ArchiveSource() = default;
    ArchiveSource(const ArchiveSource&) = delete;
    ArchiveSource& operator=(const ArchiveSource&) = delete;
    virtual ~ArchiveSource() = default;

    // The size the archive had when it was opened; every offset read lies below it.
    virtual std::uint64_t size() const = 0;
    // Fills `into` with the bytes at `offset`. False when they cannot all be read (the file
    // shrank, or the device failed); the reason is kept by the source. Safe from many threads.
    virtual bool read(std::uint64_t offset, std::span<std::byte> into) const = 0;
    // Called once a read front to back reached the size: a file that runs on past it has grown
    // since it was opened, which the source records as a change.
    virtual void check_ends_at_size() const {}
};

// Large enough that a read call costs nothing beside the work on the bytes it brings (hashing
// them), small enough to stay in the CPU's cache between the read and that work.
inline constexpr std::size_t kStreamBuffer = std::size_t{1} << 20U;

// Reads all of `source` once, front to back, through one buffer of at most `buffer_size` bytes,
// handing each piece and its offset to `visit` in file order. Stops at the first read that fails
// (the source keeps why) or when `visit` returns false; true when every byte was visited.
bool stream_in_order(const ArchiveSource& source, std::size_t buffer_size,
                     const std::function<bool(std::uint64_t, ByteView)>& visit);

// An archive image already in memory (tests and the fuzz target); it must outlive the source.
class MemorySource final : public ArchiveSource {
  public:
    explicit MemorySource(ByteView bytes) : bytes_(bytes) {}

    std::uint64_t size() const override { return bytes_.size(); }
    bool read(std::uint64_t offset, std::span<std::byte> into) const override;

  private:
    ByteView bytes_;
};

// What identifies one version of an input file: replaced, resized or rewritten, it differs.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t mtime_sec = 0;
    std::int64_t mtime_nsec = 0;

    bool operator==(const FileIdentity&) const = default;
};

// How a FileSource reads its file: ::pread in the tool; a test's stand-in fails as a device does.
using PreadFunction = ssize_t (*)(int fd, void* into, std::size_t count, off_t offset);

// An input file read with pread where it is needed: one regular file, no larger than an
// archive's u32 size field allows, held open for the whole bake.
class FileSource final : public ArchiveSource {
  public:
    // The reason is a text for a pre-flight line ("cannot be opened: ...").
    static Result<std::unique_ptr<FileSource>> open(const std::filesystem::path& path,
                                                    PreadFunction pread = nullptr);

    std::uint64_t size() const override { return identity_.size; }
    bool read(std::uint64_t offset, std::span<std::byte> into) const override;
    void check_ends_at_size() const override;

    int fd() const { return fd_.get(); }
    const std::filesystem::path& path() const { return path_; }
    const FileIdentity& identity() const { return identity_; }

    // Why a read failed, if one did: the file ended early ("changed while it was being read"),
    // or the device failed ("cannot be read: ...").
    std::optional<Error> read_failure() const;
    // Whether the failure was a file that ended before its opened size or ran on past it.
    bool ended_early_or_ran_on() const { return size_changed_.load(); }
    // Records a failure met outside read().
    void fail(Error error, bool size_changed) const;

    // Fails unless the file is still the one that was opened, unchanged: the same inode under
    // the same path, the same size and the same modification time.
    Status check_unchanged() const;

  private:
    FileSource(foundation::UniqueFd fd, std::filesystem::path path, const FileIdentity& identity,
               PreadFunction pread)
        : fd_(std::move(fd)), path_(std::move(path)), identity_(identity), pread_(pread) {}

    foundation::UniqueFd fd_;
    std::filesystem::path path_;
    FileIdentity identity_;
    PreadFunction pread_;
    mutable std::mutex failure_lock_;
    mutable std::optional<Error> failure_;
    mutable std::atomic<bool> size_changed_{false};
};

// The text of an input that is no longer the file that was read.
inline constexpr const char* kChangedWhileRead = "changed while it was being read";

}  // namespace terrakiln
