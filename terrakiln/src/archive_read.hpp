#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "terrakiln/src/archive_source.hpp"
#include "terrakiln/src/dat_archive.hpp"
#include "terrakiln/src/result.hpp"

namespace terrakiln {

// What one read of an archive is for: the bake walks its directory as it hashes it; verify needs
// only the digest, at the cost of hashing alone.
enum class ReadPurpose { kWalk, kDigest };

// An archive read once: its directory (when walked) and the digest of the very bytes the walk saw.
struct ArchiveReading {
    DatArchive archive;
    std::string sha256_hex;
};

// Reads the archive once, front to back, feeding every piece to SHA-256 and, for kWalk, to the
// directory walk alike (DatArchive::scan), so what pre-flight checks is what the digest vouches
// for. The file must still hold exactly the size it had when it was opened: a file that ends
// early or runs on is recorded as changed in the source, which the caller asks; the digest is then
// meaningless. Read failures are recorded there too; only a failure of the hashing library is an
// error. `passed`, when given, grows by each piece's size as the read hashes it (for a progress
// line).
Result<ArchiveReading> read_archive_once(std::shared_ptr<const ArchiveSource> source,
                                         std::size_t buffer_size = kStreamBuffer,
                                         std::atomic<std::uint64_t>* passed = nullptr,
                                         ReadPurpose purpose = ReadPurpose::kWalk,
                                         const ScanOptions& options = {});

}  // namespace terrakiln
