/*
 * Reads an archive front to back once, checking the header in the first piece and feeding the
 * stream index, then has the directory walk turn that index into a list of records sorted by id.
 * Faults from the header and the walk end up in one problem list. Lookups then search the walk's
 * records, and payload reads go back to the source, following block links with the block size that
 * the header check stored.
 */
#include "terrakiln/src/dat_archive.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "terrakiln/src/stream_index.hpp"

namespace terrakiln {
namespace {

std::string offset_text(std::uint64_t offset) {
    return "offset " + std::to_string(offset);
}

}  // namespace

DatArchive DatArchive::scan(ByteView bytes) {
    return scan(std::make_shared<MemorySource>(bytes));
}

DatArchive DatArchive::scan(std::shared_ptr<const ArchiveSource> source, const PieceSink& sink,
                            std::size_t buffer_size, const ScanOptions& options) {
    DatArchive archive;
    archive.source_ = std::move(source);
    const std::uint64_t size = archive.source_->size();
    std::optional<StreamIndex> index;
    PoolShare claims(options.pool);
    std::uint32_t root = 0;
    bool header_seen = false;
    // The header is in the first piece: the buffer holds at least the header's bytes.
    buffer_size = std::max(buffer_size, dat::kHeaderEnd);
    stream_in_order(*archive.source_, buffer_size, [&](std::uint64_t at, ByteView piece) {
        // A refusal of the first piece comes before the header check and leaves the archive
        // unwalked with no problem listed; after a later refusal the walk still runs.
        if (sink && !sink(piece)) {
            return false;
        }
        if (at == 0) {
            header_seen = true;
            root = archive.check_header(piece);
            if (archive.walked_) {
                // Counted before the index is given the same pool, because the walk needs its bit
                // per block whatever else fits; the share later moves into the walk.
                claims.force(claims_cost(size / archive.block_size_));
                index.emplace(size, archive.block_size_, root, options.pool);
            }
        }
        if (index) {
            index->feed(at, piece);
        }
        return true;
    });
    if (index) {
        archive.walk_ = walk_directory(*archive.source_, archive.block_size_, root, *index,
                                       options.records, options.pool, std::move(claims));
        archive.problems_.add_all(archive.walk_.problems);
        archive.walk_.problems = {};
    } else if (!header_seen && size == 0) {
        // An empty file that brought no piece is reported as too short here. A non-empty file
        // whose header never arrived gets no such text.
        archive.check_header({});
    }
    return archive;
}

// The returned 0 is no signal by itself: `walked_` tells whether the directory can be walked. A
// wrong stored size or a cut last block is only recorded, while the other faults end the check.
std::uint32_t DatArchive::check_header(ByteView header) {
    const std::uint64_t size = source_->size();
    ProblemList& problems = problems_;
    if (size < dat::kHeaderEnd) {
        problems.add("the file is " + std::to_string(size) +
                     " bytes long, too short to hold the header at offsets " +
                     std::to_string(dat::kMagicAt) + " to " + std::to_string(dat::kHeaderEnd - 1));
        return 0;
    }
    const std::uint32_t magic = load_u32(header, dat::kMagicAt);
    if (magic != dat::kMagic) {
        problems.add("header magic at " + offset_text(dat::kMagicAt) + " is " + hex_id(magic) +
                     ", expected " + hex_id(dat::kMagic));
        return 0;
    }
    const std::uint32_t block_size = load_u32(header, dat::kBlockSizeAt);
    if (block_size <= dat::kLinkSize) {
        problems.add("header block size " + std::to_string(block_size) +
                     " leaves no room for data after a block's 4-byte link");
        return 0;
    }
    block_size_ = block_size;
    const std::uint32_t file_size = load_u32(header, dat::kFileSizeAt);
    if (file_size != size) {
        problems.add("header gives the file size as " + std::to_string(file_size) +
                     " bytes, but the file is " + std::to_string(size) + " bytes long");
    }
    if (size % block_size != 0) {
        problems.add("the file size " + std::to_string(size) + " is not a whole number of " +
                     std::to_string(block_size) + "-byte blocks (its last block is cut short)");
    }
    if (const std::uint64_t blocks = size / block_size; blocks > kMaxBlocks) {
        // Rounded up: a 1 GiB file in 128-byte blocks would have 8388608 of them, and the text
        // then asks for at least 256 bytes.
        const std::uint64_t least = (size + kMaxBlocks - 1) / kMaxBlocks;
        problems.add("header block size " + std::to_string(block_size) + " makes " +
                     std::to_string(blocks) + " blocks of the file's " + std::to_string(size) +
                     " bytes, more than the " + std::to_string(kMaxBlocks) +
                     " blocks an archive may have (a file this size needs blocks of at least " +
                     std::to_string(least) + " bytes)");
        return 0;
    }
    walked_ = true;
    return load_u32(header, dat::kRootAt);
}

// Relies on the walk having sorted the records by id; of a repeated id, the first in that order is
// returned.
const RecordRef* DatArchive::find(std::uint32_t id) const {
    const auto found = std::lower_bound(
        walk_.records.begin(), walk_.records.end(), id,
        [](const RecordRef& record, std::uint32_t wanted) { return record.id < wanted; });
    return found != walk_.records.end() && found->id == id ? &*found : nullptr;
}

std::optional<std::vector<std::byte>> DatArchive::payload(const RecordRef& record) const {
    return payload_prefix(record, record.length);
}

std::optional<std::vector<std::byte>> DatArchive::payload_prefix(const RecordRef& record,
                                                                 std::size_t limit) const {
    // Also covers an archive whose header was refused early: `block_size_` is then 0 and the
    // subtraction below would wrap.
    if (!record.payload_sound || block_size_ <= dat::kLinkSize) {
        return std::nullopt;
    }
    const std::size_t data_per_block = block_size_ - dat::kLinkSize;
    std::vector<std::byte> out(std::min<std::size_t>(record.length, limit));
    std::size_t copied = 0;
    std::uint64_t block = record.first_block;
    std::array<std::byte, dat::kLinkSize> link{};
    // Each pass copies at least one byte, so the loop ends even on a chain that was not walked.
    while (copied < out.size()) {
        // A link of 0 ends a chain: the header's blocks never carry payload.
        if (block < dat::kHeaderEnd || block % block_size_ != 0 ||
            block + block_size_ > source_->size()) {
            return std::nullopt;
        }
        // With 256-byte blocks, a 600-byte payload is copied as 252, 252 and 96 bytes.
        const std::size_t take = std::min(data_per_block, out.size() - copied);
        if (!source_->read(block + dat::kLinkSize, std::span(out).subspan(copied, take))) {
            return std::nullopt;
        }
        copied += take;
        // The link is read only while bytes are still wanted, so the last block's link is never
        // looked at.
        if (copied < out.size()) {
            if (!source_->read(block, link)) {
                return std::nullopt;
            }
            block = load_u32(link, 0);
        }
    }
    return out;
}

}  // namespace terrakiln
