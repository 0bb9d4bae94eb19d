#include "terrakiln/src/preflight.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <tuple>

#include "terrakiln/src/problem_list.hpp"
#include "terrakiln/src/record_class.hpp"

namespace terrakiln {
namespace {

// The problems of each archive, listed up to a cap; the lines of all of them in the order found,
// then one line for each archive whose problems were not all listed.
class Findings {
  public:
    Findings(const ArchiveSet& archives, PreflightOutcome& outcome)
        : archives_(archives), outcome_(outcome) {}

    void add(const LoadedArchive& archive, const std::string& what) {
        if (found_[role_of(archive)]++ < ProblemList::kListed) {
            outcome_.problems.push_back("error: " + archive.shown + ": " + what);
        }
    }
    // Counts problems found in `archive` and left unlisted where they were found.
    void add_unlisted(const LoadedArchive& archive, std::uint64_t count) {
        found_[role_of(archive)] += count;
    }

    void finish() {
        for (std::size_t role = 0; role < archives_.size(); ++role) {
            outcome_.problems_found += found_[role];
            if (found_[role] > ProblemList::kListed) {
                outcome_.problems.push_back("error: " + archives_[role].shown + ": " +
                                            unlisted_text(found_[role] - ProblemList::kListed));
            }
        }
    }

  private:
    std::size_t role_of(const LoadedArchive& archive) const {
        return static_cast<std::size_t>(&archive - archives_.data());
    }

    const ArchiveSet& archives_;
    PreflightOutcome& outcome_;
    std::array<std::uint64_t, std::tuple_size_v<ArchiveSet>> found_{};
};

void check_container(const LoadedArchive& archive, Findings& findings) {
    if (archive.read_problem) {
        findings.add(archive, *archive.read_problem);
        return;
    }
    for (const std::string& problem : archive.archive.problems()) {
        findings.add(archive, problem);
    }
    findings.add_unlisted(archive, archive.archive.problems_unlisted());
}

// The reserved ids the walk passed, in the order it passed them.
void check_record_classes(const LoadedArchive& archive, Findings& findings) {
    for (const std::uint32_t id : archive.reserved.listed) {
        findings.add(archive, "record " + hex_id(id) +
                                  " is modder-allocated; ids 0x..FF.... are reserved for "
                                  "modifications and cannot be baked in ace-compat mode");
    }
    findings.add_unlisted(archive, archive.reserved.unlisted);
}

// The directory entry of a record the archive must hold, or nothing after the problem is
// recorded. A record that cannot be found in a directory that was not read whole is not reported
// missing: the fault that hid it is reported already. The label is spelled only for a problem,
// as there is one lookup per landblock.
template <class Label>
const RecordRef* required_record(const LoadedArchive& archive, std::uint32_t id, const Label& label,
                                 Findings& findings) {
    if (archive.read_problem || !archive.archive.walked()) {
        return nullptr;
    }
    const RecordRef* record = archive.archive.find(id);
    // Only a directory that was read completely proves absence. Otherwise null is returned without
    // a new problem, so callers must not take null to mean that this call reported something.
    if (record == nullptr && archive.archive.complete()) {
        findings.add(archive, label() + " is missing");
    }
    return record;
}

// A head shorter than 4 bytes gives false without a problem. Both callers go on to compare the
// record's length, and that comparison reports a record this short.
template <class Label>
bool begins_with_own_id(const std::vector<std::byte>& head, std::uint32_t id,
                        const LoadedArchive& archive, const Label& label, Findings& findings) {
    if (head.size() < 4) {
        return false;
    }
    const std::uint32_t leading = load_u32(head, 0);
    if (leading != id) {
        findings.add(archive,
                     label() + " begins with " + hex_id(leading) + " instead of its own id");
        return false;
    }
    return true;
}

// A record whose chain the walk found sound but whose payload could not be read now: the file
// failed or changed under the check. Missing records and unsound chains are already reported.
template <class Label>
void report_unreadable(const LoadedArchive& archive, const RecordRef* record, const Label& label,
                       Findings& findings) {
    if (record != nullptr && record->payload_sound) {
        findings.add(archive, label() + " could not be read");
    }
}

// Gives the height table only when the id, the length and all the heights are right.
std::optional<HeightTable> check_region(const LoadedArchive& portal, Findings& findings) {
    const auto label = [] { return "region record " + hex_id(kRegionId); };
    const RecordRef* record = required_record(portal, kRegionId, label, findings);
    // Only the head of the region is read: its payload may be far larger than the table.
    const auto head =
        record != nullptr ? portal.archive.payload_prefix(*record, kRegionMinLength) : std::nullopt;
    // An empty head stands for both a record that was not found and a failed read;
    // report_unreadable tells them apart. Past this point the record pointer is known not to be
    // null.
    if (!head) {
        report_unreadable(portal, record, label, findings);
        return std::nullopt;
    }
    // A wrong id is remembered rather than returned at once, so that a bad length or bad heights
    // in the same record are reported in the same run.
    bool sound = begins_with_own_id(*head, kRegionId, portal, label, findings);
    // This has to come before decoding. The table takes 256 * 4 bytes from offset 48 and so ends
    // at 1072, which a record of at least 1140 bytes covers.
    if (record->length < kRegionMinLength) {
        findings.add(portal, label() + " is " + std::to_string(record->length) +
                                 " bytes long, shorter than the " +
                                 std::to_string(kRegionMinLength) + " bytes of a region");
        return std::nullopt;
    }
    auto heights = decode_height_table(*head);
    const auto not_finite = std::count_if(heights->begin(), heights->end(),
                                          [](float height) { return !std::isfinite(height); });
    if (not_finite != 0) {
        // The count above is not zero, so this search always finds an entry. With entries 3 and 7
        // not finite, the message says 2 entries, the first at index 3.
        const auto* const first = std::find_if(heights->begin(), heights->end(),
                                               [](float height) { return !std::isfinite(height); });
        findings.add(portal, label() + ": " + std::to_string(not_finite) +
                                 " height table entries are not finite numbers, the first at "
                                 "index " +
                                 std::to_string(first - heights->begin()) +
                                 " (scenery heights must be finite)");
        sound = false;
    }
    if (!sound) {
        return std::nullopt;
    }
    return heights;
}

std::vector<std::uint16_t> requested_landblocks(const LoadedArchive& cell,
                                                const LandblockSelection& selection) {
    // Ids chosen explicitly are passed on as they are; their order and uniqueness are up to the
    // selection.
    if (!selection.all) {
        return selection.ids;
    }
    std::vector<std::uint16_t> all;
    for (const RecordRef& record : cell.archive.records()) {
        // Record 0x1234FFFF adds landblock 0x1234, while 0x12340001 is skipped because its low
        // half is not 0xFFFF.
        if (is_landblock_record_id(record.id)) {
            all.push_back(landblock_of(record.id));
        }
    }
    // std::unique drops only neighbouring repeats, so this step, like the ascending order the
    // outcome promises, relies on records() listing its ids in ascending order.
    all.erase(std::unique(all.begin(), all.end()), all.end());
    return all;
}

void check_landblock(const LoadedArchive& cell, std::uint16_t landblock, Findings& findings) {
    const std::uint32_t id = landblock_record_id(landblock);
    const auto label = [&] {
        return "landblock " + hex_landblock(landblock) + ": record " + hex_id(id);
    };
    const RecordRef* record = required_record(cell, id, label, findings);
    const auto head = record != nullptr ? cell.archive.payload_prefix(*record, 4) : std::nullopt;
    if (!head) {
        report_unreadable(cell, record, label, findings);
        return;
    }
    // The result is ignored on purpose: a record with both a wrong id and a wrong length gets two
    // problems.
    begins_with_own_id(*head, id, cell, label, findings);
    if (record->length != kLandblockRecordLength) {
        findings.add(cell, label() + " is " + std::to_string(record->length) +
                               " bytes long instead of " + std::to_string(kLandblockRecordLength));
    }
}

}  // namespace

PreflightOutcome run_preflight(const ArchiveSet& archives, const LandblockSelection& selection) {
    PreflightOutcome outcome;
    Findings findings(archives, outcome);
    for (const LoadedArchive& archive : archives) {
        check_container(archive, findings);
    }
    check_record_classes(archives[kPortal], findings);
    check_record_classes(archives[kLocal], findings);
    outcome.heights = check_region(archives[kPortal], findings);
    outcome.landblocks = requested_landblocks(archives[kCell], selection);
    for (const std::uint16_t landblock : outcome.landblocks) {
        check_landblock(archives[kCell], landblock, findings);
    }
    findings.finish();
    if (!outcome.passed()) {
        outcome.heights.reset();
    }
    return outcome;
}

}  // namespace terrakiln
