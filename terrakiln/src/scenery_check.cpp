/*
 * Compares the scenery files on disk with what a sidecar records and words the differences for a
 * person. Files are hashed in parallel, each result going into the slot of its landblock, and the
 * filled slots are then gathered in the sidecar's order. A difference becomes a line of text,
 * while a failure of the hashing itself ends the check with an error. Two further notes cover
 * leftover temporaries and sidecars without digests.
 */
#include "terrakiln/src/scenery_check.hpp"

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <optional>

#include "terrakiln/src/bytes.hpp"
#include "terrakiln/src/dir_entries.hpp"
#include "terrakiln/src/file_hash.hpp"
#include "terrakiln/src/output_lock.hpp"
#include "terrakiln/src/parallel.hpp"
#include "terrakiln/src/quote.hpp"
#include "terrakiln/src/scenery.hpp"

namespace terrakiln {
namespace {

// The line for one scenery file, or nothing when it is as recorded.
Result<std::optional<std::string>> check_one(int out_fd, const std::filesystem::path& out,
                                             const Provenance& recorded, std::size_t i) {
    const std::uint16_t landblock = recorded.landblocks[i];
    const std::string name = scenery_file_name(landblock);
    const std::string shown = quote_text(out / name);
    const std::string baked = " (the sidecar records " + hex_landblock(landblock) + " as baked)";
    auto hashed = hash_file_at(out_fd, name);
    // Only a failed computation is an error here. A file that is missing or cannot be read comes
    // back as a state and becomes a line, so the other files are still reported.
    if (!hashed) {
        return hashed.error();
    }
    const FileHash& file = hashed.value();
    switch (file.state) {
        case FileHash::State::kMissing:
            return std::optional<std::string>(shown + " is missing" + baked);
        case FileHash::State::kNotRegular:
            return std::optional<std::string>(shown + " is " + file.what + ", not a regular file" +
                                              baked);
        case FileHash::State::kUnreadable:
            return std::optional<std::string>(shown + " cannot be read: " + file.what);
        case FileHash::State::kHashed:
            break;
    }
    // vouches_for_contents() has to be asked first: a sidecar that ends after its landblocks line
    // is parsed with scenery_sha256 empty, and indexing it would read out of bounds.
    if (recorded.vouches_for_contents() && file.sha256_hex != recorded.scenery_sha256[i]) {
        return std::optional<std::string>(shown + ": its SHA-256 is " + file.sha256_hex +
                                          ", the sidecar records " +
                                          quote_text(recorded.scenery_sha256[i]));
    }
    return std::optional<std::string>();
}

}  // namespace

Result<std::vector<std::string>> check_scenery_files(int out_fd, const std::filesystem::path& out,
                                                     const Provenance& recorded) {
    const std::size_t count = recorded.landblocks.size();
    // One slot per landblock, so that workers write to separate elements without a lock and the
    // order of the lines does not depend on which hash finishes first.
    std::vector<std::optional<std::string>> found(count);
    std::optional<Error> failure;
    std::mutex failure_lock;
    parallel_for(count, worker_count(count), [&](std::size_t i) {
        auto line = check_one(out_fd, out, recorded, i);
        if (!line) {
            // Several workers may fail at once; the lock guards the shared error, and the last one
            // stored is the one returned.
            const std::lock_guard lock(failure_lock);
            failure = line.error();
            return false;
        }
        found[i] = std::move(line).value();
        return true;
    });
    // Any failure discards the lines already found, so a caller never takes a partial check for a
    // full one.
    if (failure) {
        return *failure;
    }
    std::vector<std::string> lines;
    for (auto& line : found) {
        if (line) {
            lines.push_back(std::move(*line));
        }
    }
    return lines;
}

std::optional<std::string> leftovers_note(int out_fd, const std::filesystem::path& out) {
    std::vector<std::string> names = entries_of(out_fd);
    std::erase_if(
        names, [out_fd](const std::string& name) { return !is_leftover_temporary(out_fd, name); });
    if (names.empty()) {
        return std::nullopt;
    }
    // Sorted so that the name given as the example does not depend on the order in which the
    // directory lists its entries.
    std::sort(names.begin(), names.end());
    const bool one = names.size() == 1;
    return "terrakiln: " + quote_text(out) + " holds " + std::to_string(names.size()) +
           (one ? " hidden temporary" : " hidden temporaries") + " that a killed bake left (" +
           quote_text(out / names.front()) + (one ? "" : " among them") +
           "); they are not part of the bake, and the next bake into it removes them";
}

std::string earlier_form_note(const std::filesystem::path& out, std::size_t scenery_files) {
    // The count affects only the wording: 1 gives "the 1 scenery file is checked", 3 gives "the 3
    // scenery files are checked".
    return "terrakiln: " + quote_text(out / kSidecarName) +
           " records no digest of the scenery files (a sidecar of the earlier form): the " +
           std::to_string(scenery_files) +
           (scenery_files == 1 ? " scenery file is" : " scenery files are") +
           " checked for being there, their contents are not vouched for; the next bake into " +
           quote_text(out) + " rewrites them";
}

}  // namespace terrakiln
