#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "dat_archive.hpp"
#include "file_bytes.hpp"
#include "result.hpp"

namespace terrakiln {

enum ArchiveRole : std::size_t { kPortal = 0, kCell = 1, kLocal = 2 };

inline constexpr std::array<const char*, 3> kArchiveNames = {
    "client_portal.dat", "client_cell_1.dat", "client_local_English.dat"};

// One input archive: its bytes, read once, its directory and the digest of those same bytes.
struct LoadedArchive {
    std::string name;
    std::optional<std::string> read_problem;  // why the file could not be read
    FileBytes bytes;
    DatArchive archive;
    std::string sha256_hex;
};

using ArchiveSet = std::array<LoadedArchive, 3>;

// Reads, hashes and scans the three archives of `dat_dir` side by side. A file that cannot be
// read is a problem of the input, kept in its entry; only a failure of the hashing itself is an
// error.
Result<ArchiveSet> load_archives(const std::filesystem::path& dat_dir);

}  // namespace terrakiln
