#include "terrakiln/src/archive_set.hpp"

#include <fcntl.h>

#include <cerrno>
#include <future>
#include <utility>

#include "foundation/errno_text.hpp"
#include "foundation/unique_fd.hpp"
#include "terrakiln/src/file_digest.hpp"
#include "terrakiln/src/quote.hpp"

namespace terrakiln {
namespace {

Error changed(const std::string& shown) {
    return Error{shown + " " + kChangedWhileRead +
                 " (its size, modification time or inode differ from when it was read)"};
}

Result<LoadedArchive> load_one(const std::filesystem::path& dat_dir, std::string name,
                               ProgressCount* progress) {
    LoadedArchive loaded;
    loaded.shown = shown_input(dat_dir, name);
    loaded.name = std::move(name);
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
    if (progress != nullptr) {
        progress->total += loaded.source->size();
    }
    auto reading = read_archive_once(loaded.source, kStreamBuffer,
                                     progress != nullptr ? &progress->done : nullptr);
    if (!reading) {
        return reading.error();
    }
    loaded.archive = std::move(reading.value().archive);
    loaded.sha256_hex = std::move(reading.value().sha256_hex);
    if (auto failure = loaded.source->read_failure()) {
        if (loaded.source->shrank()) {
            return changed(loaded.shown);
        }
        loaded.read_problem = failure->message;
    }
    return loaded;
}

}  // namespace

ReadSeams& read_seams() {
    static ReadSeams seams;
    return seams;
}

Status check_dat_dir(const std::filesystem::path& dat_dir) {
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

Result<ArchiveSet> load_archives(const std::filesystem::path& dat_dir, ProgressCount* progress) {
    std::array<std::future<Result<LoadedArchive>>, 3> pending;
    for (std::size_t role = 0; role < pending.size(); ++role) {
        pending[role] = std::async(std::launch::async, load_one, dat_dir,
                                   std::string(kArchiveNames[role]), progress);
    }
    ArchiveSet set;
    std::optional<Error> failure;
    for (std::size_t role = 0; role < pending.size(); ++role) {
        auto loaded = pending[role].get();
        if (!loaded) {
            failure = loaded.error();
            continue;
        }
        set[role] = std::move(loaded).value();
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
        if (auto failure = archive.source->read_failure(); failure && !archive.source->shrank()) {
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
        if (archive.source && (archive.source->shrank() || !archive.source->check_unchanged())) {
            return changed(archive.shown);
        }
    }
    return {};
}

}  // namespace terrakiln
