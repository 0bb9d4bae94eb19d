#pragma once

// Which directories and files this process fsyncs. The test executable that links
// fsync_record.cpp holds its own fsync, which notes the path of the descriptor before the C
// library's fsync runs; the code under test stays as the tool has it.

#include <filesystem>
#include <vector>

namespace terrakiln::testing {

// Notes the path of every fsync this process makes while it is alive (one at a time).
class FsyncRecord {
  public:
    FsyncRecord();
    FsyncRecord(const FsyncRecord&) = delete;
    FsyncRecord& operator=(const FsyncRecord&) = delete;
    ~FsyncRecord();

    // The paths synced so far, in order, as /proc/self/fd names them (symbolic links resolved).
    std::vector<std::filesystem::path> synced() const;

    // Called by this executable's fsync before the C library's: adds the descriptor's path to
    // the record alive, if one is.
    static void note(int fd);

  private:
    std::vector<std::filesystem::path> synced_;  // guarded by the record's mutex
};

}  // namespace terrakiln::testing
