#pragma once

// What this process makes durable and when. The test executable that links fsync_record.cpp
// holds its own fsync, syncfs, renameat and renameat2, which note what they act on before the
// C library's calls run; the code under test stays as the tool has it.

#include <filesystem>
#include <vector>

namespace terrakiln::testing {

// One call the record saw: an fsync of `path`, a syncfs of the file system holding `path`, or a
// rename of `path` to `to`.
struct SyncEvent {
    enum class Kind { kFsync, kSyncfs, kRename };
    Kind kind = Kind::kFsync;
    std::filesystem::path path;
    std::filesystem::path to;  // renames only

    bool operator==(const SyncEvent&) const = default;
};

// Notes every fsync, syncfs and rename this process makes while it is alive (one record at a
// time).
class FsyncRecord {
  public:
    FsyncRecord();
    FsyncRecord(const FsyncRecord&) = delete;
    FsyncRecord& operator=(const FsyncRecord&) = delete;
    ~FsyncRecord();

    // The paths fsync'd so far, in order, as /proc/self/fd names them (symbolic links resolved).
    std::vector<std::filesystem::path> synced() const;
    // Every call noted so far, in order.
    std::vector<SyncEvent> events() const;

    // Called by this executable's calls before the C library's: add to the record alive, if
    // one is. A rename's paths are its directory descriptor's path joined with its name.
    static void note_fsync(int fd);
    static void note_syncfs(int fd);
    static void note_rename(int from_dir, const char* from, int to_dir, const char* to);

  private:
    std::vector<SyncEvent> events_;  // guarded by the record's mutex
};

}  // namespace terrakiln::testing
