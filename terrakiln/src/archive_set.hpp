#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "terrakiln/src/archive_source.hpp"
#include "terrakiln/src/dat_archive.hpp"
#include "terrakiln/src/progress.hpp"
#include "terrakiln/src/result.hpp"

namespace terrakiln {

enum ArchiveRole : std::size_t { kPortal = 0, kCell = 1, kLocal = 2 };

inline constexpr std::array<const char*, 3> kArchiveNames = {
    "client_portal.dat", "client_cell_1.dat", "client_local_English.dat"};

// One input archive: the open file, its directory and the digest of its bytes.
struct LoadedArchive {
    std::string name;                         // as the sidecar records it
    std::string shown;                        // as messages name it: the path as given, quoted
    std::optional<std::string> read_problem;  // why the file could not be read
    std::shared_ptr<FileSource> source;       // held open until the bake ends
    DatArchive archive;
    std::string sha256_hex;
};

using ArchiveSet = std::array<LoadedArchive, 3>;

// Test seams of the archives' read, empty in the tool.
struct ReadSeams {
    PreadFunction pread = nullptr;  // what each archive is read with; ::pread when null
    // Called with an archive's path once it is open, before it is read.
    std::function<void(const std::filesystem::path&)> after_open;
};
// The seams the side-by-side read uses: a test sets them, and clears them after.
ReadSeams& read_seams();

// Fails, naming the directory as given and the fault, unless `dat_dir` is a directory that can
// be read: one message for a directory that is missing or no directory, rather than one per
// archive in it.
Status check_dat_dir(const std::filesystem::path& dat_dir);

// `dat_dir`/`name` as messages name it.
std::string shown_input(const std::filesystem::path& dat_dir, const std::string& name);

// Opens, walks and hashes the three archives of `dat_dir` side by side. A file that cannot be
// read is a problem of the input, kept in its entry; a file that changes while it is read and a
// failure of the hashing itself are errors. `progress`, when given, counts the bytes to hash
// and hashed.
Result<ArchiveSet> load_archives(const std::filesystem::path& dat_dir,
                                 ProgressCount* progress = nullptr);

// Fails, naming the file, unless every archive is still the file that was read and hashed: the
// same inode under its name, the same size and modification time, and no read failed since.
Status check_inputs_unchanged(const ArchiveSet& archives);

// The same, but a read that failed without the file having shrunk (a device error) is left to
// pre-flight, which lists it as a problem of that file.
Status check_inputs_not_replaced(const ArchiveSet& archives);

}  // namespace terrakiln
