#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "terrakiln/src/archive_read.hpp"
#include "terrakiln/src/archive_source.hpp"
#include "terrakiln/src/dat_archive.hpp"
#include "terrakiln/src/memory_pool.hpp"
#include "terrakiln/src/progress.hpp"
#include "terrakiln/src/result.hpp"

namespace terrakiln {

enum ArchiveRole : std::size_t { kPortal = 0, kCell = 1, kLocal = 2 };

inline constexpr std::array<const char*, 3> kArchiveNames = {
    "client_portal.dat", "client_cell_1.dat", "client_local_English.dat"};

// Ids of records that modifications reserve, met by the walk: the ProblemList::kListed smallest,
// ascending, and how many more.
struct ReservedIds {
    std::vector<std::uint32_t> listed;
    std::uint64_t unlisted = 0;
};

// One input archive: the open file, its directory and the digest of its bytes.
struct LoadedArchive {
    std::string name;                         // as the sidecar records it
    std::string shown;                        // as messages name it: the path as given, quoted
    std::optional<std::string> read_problem;  // why the file could not be read
    std::shared_ptr<FileSource> source;       // held open until the bake ends
    DatArchive archive;                       // of a read for the digest alone, empty
    std::string sha256_hex;
    ReservedIds reserved;  // in the portal and local archives, whose records a bake keeps none of
};

using ArchiveSet = std::array<LoadedArchive, 3>;

// Test seams of the archives' read, empty in the tool.
struct ReadSeams {
    PreadFunction pread = nullptr;  // what each archive is read with; ::pread when null
    // Called with an archive's path once it is open, before it is read.
    std::function<void(const std::filesystem::path&)> after_open;
    std::size_t pool_limit = 0;  // the read's memory pool; MemoryPool::kDefaultLimit when 0
    // Called with the pool once the three reads ended, to see what it held at most.
    std::function<void(const MemoryPool&)> after_read;
};
// The seams the side-by-side read uses: a test sets them, and clears them after.
ReadSeams& read_seams();

// Fails, naming the directory as given and the fault, unless `dat_dir` is a directory that can
// be read: one message for a directory that is missing or no directory, rather than one per
// archive in it.
Status check_dat_dir(const std::filesystem::path& dat_dir);

// `dat_dir`/`name` as messages name it.
std::string shown_input(const std::filesystem::path& dat_dir, const std::string& name);

// The one read of the three archives `names` of `dat_dir`, side by side, one thread each, for
// the bake and for verify alike: opened, read once front to back and hashed, walked for kWalk,
// all of it kept in one memory pool. A file that cannot be opened is a problem kept in its
// entry; read failures are kept by its source. Errors: the hashing library failed, or memory
// ran out, naming the archive. `progress`, when given, counts the bytes to hash and hashed.
Result<ArchiveSet> read_side_by_side(const std::filesystem::path& dat_dir,
                                     const std::array<std::string, 3>& names, ReadPurpose purpose,
                                     ProgressCount* progress = nullptr);

// The bake's read: read_side_by_side for the walk, keeping of each archive only the records a
// bake uses (the region record, the landblock records). A device error is a problem of the input
// for pre-flight; a file that changes while it is read is an error.
Result<ArchiveSet> load_archives(const std::filesystem::path& dat_dir,
                                 ProgressCount* progress = nullptr);

// Fails, naming the file, unless every archive is still the file that was read and hashed: the
// same inode under its name, the same size and modification time, and no read failed since.
Status check_inputs_unchanged(const ArchiveSet& archives);

// The same, but a read that failed without the file having shrunk (a device error) is left to
// pre-flight, which lists it as a problem of that file.
Status check_inputs_not_replaced(const ArchiveSet& archives);

}  // namespace terrakiln
