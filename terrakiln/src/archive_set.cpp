/*
 * Opens, reads and hashes the three archives on a thread each, then sorts out what went wrong. A
 * fault of one input file stays in its entry, for pre-flight to list, while a hashing failure,
 * exhausted memory or a file that changed fails the whole load. Read failures are recorded in each
 * archive's source, so the later checks ask that source again and compare the file with what was
 * opened. The sources therefore have to stay in the set for as long as those checks are wanted.
 */
#include "terrakiln/src/archive_set.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <future>
#include <new>
#include <utility>

#include "foundation/errno_text.hpp"
#include "foundation/unique_fd.hpp"
#include "terrakiln/src/quote.hpp"
#include "terrakiln/src/record_class.hpp"

namespace terrakiln {
namespace {

Error changed(const std::string& shown) {
    return Error{shown + " " + kChangedWhileRead +
                 " (its size, modification time or inode differ from when it was read)"};
}

// What a bake keeps of each archive, and the reserved ids it notes as the walk passes them.
RecordPolicy bake_policy(std::size_t role, ReservedIds& reserved) {
    // The smallest ids, ascending, as pre-flight lists them: a directory whose ids do not ascend
    // lists them as one whose ids do.
    const auto note_reserved = [&reserved](const RecordRef& record) {
        // Other ids are neither listed nor counted.
        if (!is_modder_allocated(record.id)) {
            return;
        }
        std::vector<std::uint32_t>& listed = reserved.listed;
        // Once the list is full, each further id adds one to `unlisted`, whether it stays out or
        // pushes the largest out. If kListed were 3 and the list {3, 5, 9}, id 4 would drop 9 and
        // leave {3, 4, 5}, while id 12 would leave the list as it is.
        if (listed.size() == ProblemList::kListed) {
            ++reserved.unlisted;
            if (record.id >= listed.back()) {
                return;
            }
            listed.pop_back();
        }
        listed.insert(std::upper_bound(listed.begin(), listed.end(), record.id), record.id);
    };
    // The first function picks the records to keep, the second notes reserved ids. The cell
    // archive has no second one, so its `reserved` stays empty. The noting function refers to the
    // caller's ReservedIds, which must outlive the scan.
    switch (role) {
        case kPortal:
            return {[](std::uint32_t id) { return id == kRegionId; }, note_reserved};
        case kCell:
            return {[](std::uint32_t id) { return is_landblock_record_id(id); }, {}};
        default:
            return {[](std::uint32_t) { return false; }, note_reserved};
    }
}

// Runs on a thread of its own. A file that cannot be opened still yields a successful result with
// `read_problem` set; an Error is kept for failures that are not the file's.
Result<LoadedArchive> read_one(const std::filesystem::path& dat_dir, std::string name,
                               std::size_t role, ReadPurpose purpose, MemoryPool& pool,
                               ProgressCount* progress) {
    LoadedArchive loaded;
    // Made before `name` is moved from on the next line.
    loaded.shown = shown_input(dat_dir, name);
    loaded.name = std::move(name);
    try {
        const auto path = dat_dir / loaded.name;
        auto opened = FileSource::open(path, read_seams().pread);
        if (!opened) {
            loaded.read_problem = opened.error().message;
            return loaded;
        }
        loaded.source = std::move(opened).value();
        if (read_seams().after_open) {
            read_seams().after_open(path);
        }
        // The total grows as each archive is opened, so it is not final until the three threads
        // have got this far.
        if (progress != nullptr) {
            progress->total += loaded.source->size();
        }
        const ScanOptions options{&pool, bake_policy(role, loaded.reserved)};
        auto reading =
            read_archive_once(loaded.source, kStreamBuffer,
                              progress != nullptr ? &progress->done : nullptr, purpose, options);
        if (!reading) {
            return reading.error();
        }
        loaded.archive = std::move(reading.value().archive);
        loaded.sha256_hex = std::move(reading.value().sha256_hex);
    } catch (const std::bad_alloc&) {
        // Turned into an Error on this thread, where the archive's name is at hand; otherwise the
        // exception would come out of get() in read_side_by_side without it.
        return Error{loaded.shown + ": memory ran out while it was being read"};
    }
    return loaded;
}

}  // namespace

ReadSeams& read_seams() {
    // One object shared by the reading threads, so a test must set it before the read starts.
    static ReadSeams seams;
    return seams;
}

Status check_dat_dir(const std::filesystem::path& dat_dir) {
    // O_DIRECTORY makes the open fail on anything that is not a directory, and O_RDONLY on one
    // that may not be read. The descriptor serves only this test and closes on return.
    const foundation::UniqueFd dir(::open(dat_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) {
        return Error{"cannot read the DAT directory " + quote_text(dat_dir) + ": " +
                     foundation::errno_text(errno)};
    }
    return {};
}

std::string shown_input(const std::filesystem::path& dat_dir, const std::string& name) {
    return quote_text(dat_dir / name);
}

Result<ArchiveSet> read_side_by_side(const std::filesystem::path& dat_dir,
                                     const std::array<std::string, 3>& names, ReadPurpose purpose,
                                     ProgressCount* progress) {
    // Declared before `pending` and so destroyed after it: the futures' destructors wait for their
    // threads, which draw on this pool.
    MemoryPool pool(read_seams().pool_limit != 0 ? read_seams().pool_limit
                                                 : MemoryPool::kDefaultLimit);
    std::array<std::future<Result<LoadedArchive>>, 3> pending;
    for (std::size_t role = 0; role < pending.size(); ++role) {
        pending[role] = std::async(std::launch::async, read_one, dat_dir, names[role], role,
                                   purpose, std::ref(pool), progress);
    }
    ArchiveSet set;
    std::optional<Error> failure;
    for (std::size_t role = 0; role < pending.size(); ++role) {
        // The loop goes on after a failure, so the three threads have ended before the seam below
        // is called. If roles 0 and 2 both fail, the error of role 2 is returned.
        auto loaded = pending[role].get();
        if (!loaded) {
            failure = loaded.error();
            continue;
        }
        set[role] = std::move(loaded).value();
    }
    if (read_seams().after_read) {
        read_seams().after_read(pool);
    }
    if (failure) {
        return *failure;
    }
    return set;
}

Result<ArchiveSet> load_archives(const std::filesystem::path& dat_dir, ProgressCount* progress) {
    auto set = read_side_by_side(
        dat_dir, {kArchiveNames[kPortal], kArchiveNames[kCell], kArchiveNames[kLocal]},
        ReadPurpose::kWalk, progress);
    if (!set) {
        return set;
    }
    std::optional<Error> failure;
    for (LoadedArchive& loaded : set.value()) {
        // Never opened: read_one has already stored the reason in `read_problem`.
        if (!loaded.source) {
            continue;
        }
        if (auto read_failure = loaded.source->read_failure()) {
            // A size that no longer fits means the bytes hashed are not one consistent file, which
            // ends the load. Another read failure becomes this entry's problem, and the set is
            // still returned.
            if (loaded.source->ended_early_or_ran_on()) {
                failure = changed(loaded.shown);
                continue;
            }
            loaded.read_problem = read_failure->message;
        }
    }
    if (failure) {
        return *failure;
    }
    return set;
}

Status check_inputs_unchanged(const ArchiveSet& archives) {
    for (const LoadedArchive& archive : archives) {
        if (!archive.source) {
            continue;
        }
        // A device error is reported in its own words first. Any failure left for the next test
        // therefore means that the file ended early or ran on, which counts as changed.
        if (auto failure = archive.source->read_failure();
            failure && !archive.source->ended_early_or_ran_on()) {
            return Error{archive.shown + ": " + failure->message};
        }
        if (archive.source->read_failure() || !archive.source->check_unchanged()) {
            return changed(archive.shown);
        }
    }
    return {};
}

Status check_inputs_not_replaced(const ArchiveSet& archives) {
    for (const LoadedArchive& archive : archives) {
        // A device error alone does not fail here: if the file is otherwise unchanged, the loop
        // moves on to the next archive.
        if (archive.source &&
            (archive.source->ended_early_or_ran_on() || !archive.source->check_unchanged())) {
            return changed(archive.shown);
        }
    }
    return {};
}

}  // namespace terrakiln
