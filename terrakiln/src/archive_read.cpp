/*
 * Reads an archive once and hashes it on the way, either under the directory walk or as a plain
 * stream. Both ways hand their pieces to the same callback, which can answer only true or false,
 * so a hashing error travels beside it in `failure` and is looked at before the digest is
 * finished.
 */
#include "terrakiln/src/archive_read.hpp"

#include <optional>
#include <utility>

#include "terrakiln/src/sha256.hpp"

namespace terrakiln {
namespace {

// Feeds each piece to `sha`, keeping the hashing library's failure, which stops the read, and
// adds its size to `passed` when given.
auto feeding(Sha256& sha, std::optional<Error>& failure, std::atomic<std::uint64_t>* passed) {
    // Holds `sha` and `failure` by reference, so it must not outlive them.
    return [&sha, &failure, passed](ByteView piece) {
        if (auto fed = sha.update(piece); !fed) {
            failure = fed.error();
            return false;
        }
        // Relaxed order is enough for a bare count: no other data is published through it.
        if (passed != nullptr) {
            passed->fetch_add(piece.size(), std::memory_order_relaxed);
        }
        return true;
    };
}

}  // namespace

Result<ArchiveReading> read_archive_once(std::shared_ptr<const ArchiveSource> source,
                                         std::size_t buffer_size,
                                         std::atomic<std::uint64_t>* passed, ReadPurpose purpose,
                                         const ScanOptions& options) {
    auto sha = Sha256::start();
    if (!sha) {
        return sha.error();
    }
    std::optional<Error> failure;
    ArchiveReading reading;
    if (purpose == ReadPurpose::kWalk) {
        reading.archive = DatArchive::scan(std::move(source), feeding(sha.value(), failure, passed),
                                           buffer_size, options);
    } else {
        const auto feed = feeding(sha.value(), failure, passed);
        stream_in_order(*source, buffer_size,
                        [&feed](std::uint64_t, ByteView piece) { return feed(piece); });
    }
    // Comes before finish_hex, since a read stopped by this failure has hashed only part of the
    // archive.
    if (failure) {
        return *failure;
    }
    auto hex = sha.value().finish_hex();
    if (!hex) {
        return hex.error();
    }
    reading.sha256_hex = std::move(hex).value();
    return reading;
}

}  // namespace terrakiln
