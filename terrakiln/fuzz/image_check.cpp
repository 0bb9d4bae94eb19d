/*
 * Scans one image, tests what the reader reports about it for contradictions, then places it in an
 * archive set beside two sound archives and runs pre-flight on that set. The checks share one
 * Broken by reference and mostly carry on after a failure, so a single run can report several
 * broken invariants. Whether the image is sound and which role it plays are read from its archive
 * before that archive is moved into the set. An input that is merely refused breaks nothing: what
 * counts is that the refusal is reported and that nothing is handed out behind it.
 */
#include "terrakiln/fuzz/image_check.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "terrakiln/src/archive_set.hpp"
#include "terrakiln/src/landblock.hpp"
#include "terrakiln/src/preflight.hpp"
#include "terrakiln/src/record_class.hpp"
#include "terrakiln/src/scenery.hpp"
#include "terrakiln/tests/dat_builder.hpp"

namespace terrakiln::fuzz {
namespace {

// Rendering every landblock of a large image would make each run slow without reaching new code.
constexpr std::size_t kLandblocksRendered = 4;

class Broken {
  public:
    void add(std::string what) { broken_.push_back(std::move(what)); }
    // Takes a fixed text, which becomes a string only on failure. Checks whose message carries an
    // id or a number test the condition themselves and call add.
    void expect(bool holds, const char* what) {
        if (!holds) {
            add(what);
        }
    }
    // Moves the list out, so it belongs at the end of a run.
    std::vector<std::string> take() { return std::move(broken_); }

  private:
    std::vector<std::string> broken_;
};

void check_walk(ByteView image, const DatArchive& archive, Broken& broken) {
    // A refused header must come with a problem and with no blocks or records. Returning here also
    // keeps the block size of such a header out of the divisions below.
    if (!archive.walked()) {
        broken.expect(!archive.problems().empty(), "the header was refused without a problem");
        broken.expect(archive.blocks_walked() == 0, "blocks were read behind a refused header");
        broken.expect(archive.records().empty(), "records were found behind a refused header");
        return;
    }
    // Whole blocks only: an image of 1000 bytes with 256-byte blocks counts 3, and the 232 bytes
    // left over do not count as a block.
    const std::uint64_t block_count = image.size() / archive.block_size();
    if (archive.blocks_walked() > block_count) {
        broken.add("the walk went through " + std::to_string(archive.blocks_walked()) +
                   " blocks of a file that has " + std::to_string(block_count));
    }
    broken.expect(archive.complete() || !archive.problems().empty(),
                  "a directory that was not read whole gave no problem");
    broken.expect(
        std::is_sorted(archive.records().begin(), archive.records().end(),
                       [](const RecordRef& a, const RecordRef& b) { return a.id < b.id; }),
        "records are not ordered by id");
    // Each block gives up kLinkSize bytes to the link to its successor, so a payload needs its
    // length divided by this figure, rounded up: one byte more than data_per_block takes two
    // blocks. The sum below is made in 64 bits so that a huge length cannot wrap to a small count.
    const std::uint64_t data_per_block = archive.block_size() - dat::kLinkSize;
    for (const RecordRef& record : archive.records()) {
        const auto payload = archive.payload(record);
        if (payload.has_value() != record.payload_sound) {
            broken.add("record " + hex_id(record.id) +
                       ": its payload is handed out although its chain was not walked whole, or "
                       "refused although it was");
            // Leaving here is what makes the later `payload->size()` valid: past this point a
            // sound record is known to have a payload.
            continue;
        }
        if (!record.payload_sound) {
            broken.expect(!archive.problems().empty(), "an unsound payload gave no problem");
            continue;
        }
        if (payload->size() != record.length) {
            broken.add("record " + hex_id(record.id) + ": payload of " +
                       std::to_string(payload->size()) + " bytes for a length of " +
                       std::to_string(record.length));
        }
        // Reading the payload again walks as many blocks as its length needs.
        if ((std::uint64_t{record.length} + data_per_block - 1) / data_per_block > block_count) {
            broken.add("record " + hex_id(record.id) +
                       ": a sound payload spans more blocks than "
                       "the file has");
        }
    }
}

// `archive_sound` speaks of the image alone and binds in one direction: problems in the image must
// make pre-flight fail, but a sound image may still be refused, for instance because it lacks the
// landblock asked for.
void check_preflight(const ArchiveSet& set, const LandblockSelection& selection, bool archive_sound,
                     Broken& broken) {
    const PreflightOutcome outcome = run_preflight(set, selection);
    for (const std::string& problem : outcome.problems) {
        // The three archive names start with "client_", and check_archive_image sets `shown` to
        // the bare name, without a directory or quotes, so this prefix can be matched.
        if (!problem.starts_with("error: client_")) {
            broken.add("a pre-flight line does not name its file: " + problem);
        }
    }
    if (!archive_sound) {
        broken.expect(!outcome.passed(), "pre-flight passed an archive with problems");
    }
    if (!outcome.passed()) {
        broken.expect(!outcome.heights.has_value(), "a refused pre-flight handed out heights");
        return;
    }
    if (!outcome.heights) {
        broken.add("a passed pre-flight gave no height table");
        return;
    }
    // Once the list is sorted, equal entries are neighbours, so adjacent_find is enough to rule
    // out duplicates.
    broken.expect(std::is_sorted(outcome.landblocks.begin(), outcome.landblocks.end()) &&
                      std::adjacent_find(outcome.landblocks.begin(), outcome.landblocks.end()) ==
                          outcome.landblocks.end(),
                  "the landblocks to bake are not ascending and distinct");
    const DatArchive& cell = set[kCell].archive;
    for (std::size_t i = 0; i < outcome.landblocks.size(); ++i) {
        const std::uint16_t landblock = outcome.landblocks[i];
        const RecordRef* record = cell.find(landblock_record_id(landblock));
        // A missing record, a refused payload and a failed decode each pass an empty value on, so
        // the one test of `grid` covers the three.
        const auto payload = record != nullptr ? cell.payload(*record) : std::nullopt;
        const auto grid = payload ? decode_landblock(*payload, *outcome.heights) : std::nullopt;
        if (!grid) {
            broken.add("landblock " + hex_landblock(landblock) +
                       " passed pre-flight but cannot be decoded");
            continue;
        }
        // Landblocks beyond the first four are still decoded above; they skip just the rendering.
        if (i < kLandblocksRendered) {
            const std::string text = render_scenery(landblock, kRegionId, kModeAceCompat, *grid);
            broken.expect(std::count(text.begin(), text.end(), '\n') ==
                              static_cast<std::ptrdiff_t>(kVertexCount + 1),
                          "a scenery text is not a header and 81 vertex lines");
        }
    }
}

// The role an image plays: the portal archive if it holds the region, the cell archive if it
// holds a landblock, the local archive otherwise.
ArchiveRole role_of(const DatArchive& archive) {
    // Tested first, so an image that holds both the region and landblocks plays the portal
    // archive.
    if (archive.find(kRegionId) != nullptr) {
        return kPortal;
    }
    const auto& records = archive.records();
    const bool landblocks = std::any_of(records.begin(), records.end(), [](const RecordRef& r) {
        return is_landblock_record_id(r.id);
    });
    return landblocks ? kCell : kLocal;
}

// Sound archives for the two roles the image does not play, scanned once.
struct CleanArchives {
    // Indexed by ArchiveRole: portal, cell, local. `bytes` must stay declared before `archives`,
    // because members are initialised in that order and the scans read these buffers.
    std::array<testing::Bytes, 3> bytes{
        testing::build_dat({{testing::kRegion, testing::region_payload()}}).bytes,
        testing::build_dat({{testing::landblock_id(0xA9B4), testing::landblock_payload(0xA9B4)}})
            .bytes,
        testing::build_dat({}).bytes};
    std::array<DatArchive, 3> archives{DatArchive::scan({bytes[0].data(), bytes[0].size()}),
                                       DatArchive::scan({bytes[1].data(), bytes[1].size()}),
                                       DatArchive::scan({bytes[2].data(), bytes[2].size()})};
};

}  // namespace

std::vector<std::string> check_archive_image(ByteView image) {
    // Built on the first call and kept for later ones; each run copies the two archives it needs
    // into its own set.
    static const CleanArchives clean;
    Broken broken;
    DatArchive archive = DatArchive::scan(image);
    check_walk(image, archive, broken);

    const bool sound = archive.problems().empty();
    const ArchiveRole role = role_of(archive);
    ArchiveSet set;
    for (std::size_t r = 0; r < set.size(); ++r) {
        set[r].name = kArchiveNames[r];
        set[r].shown = kArchiveNames[r];
        if (r != role) {
            set[r].archive = clean.archives[r];
        }
    }
    // Moved last: `sound` and `role` had to be read from the archive while it still held its
    // contents.
    set[role].archive = std::move(archive);
    // Every landblock of the cell archive, or one that it may lack; the input picks by its
    // length.
    const LandblockSelection selection =
        image.size() % 2 == 0 ? LandblockSelection{true, {}} : LandblockSelection{false, {0xA9B4}};
    check_preflight(set, selection, sound, broken);
    return broken.take();
}

}  // namespace terrakiln::fuzz
