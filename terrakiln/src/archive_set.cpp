#include "terrakiln/src/archive_set.hpp"

#include <future>
#include <utility>

#include "terrakiln/src/file_digest.hpp"

namespace terrakiln {
namespace {

Error changed(const std::string& name) {
    return Error{name + " " + kChangedWhileRead +
                 " (its size, modification time or inode differ from when it was read)"};
}

Result<LoadedArchive> load_one(const std::filesystem::path& path, std::string name) {
    LoadedArchive loaded;
    loaded.name = std::move(name);
    auto opened = FileSource::open(path);
    if (!opened) {
        loaded.read_problem = opened.error().message;
        return loaded;
    }
    loaded.source = std::move(opened).value();
    auto reading = read_archive_once(loaded.source);
    if (!reading) {
        return reading.error();
    }
    loaded.archive = std::move(reading.value().archive);
    loaded.sha256_hex = std::move(reading.value().sha256_hex);
    if (auto failure = loaded.source->read_failure()) {
        if (loaded.source->shrank()) {
            return changed(loaded.name);
        }
        loaded.read_problem = failure->message;
    }
    return loaded;
}

}  // namespace

Result<ArchiveSet> load_archives(const std::filesystem::path& dat_dir) {
    std::array<std::future<Result<LoadedArchive>>, 3> pending;
    for (std::size_t role = 0; role < pending.size(); ++role) {
        pending[role] = std::async(std::launch::async, load_one, dat_dir / kArchiveNames[role],
                                   std::string(kArchiveNames[role]));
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
            return Error{archive.name + ": " + failure->message};
        }
        if (archive.source->read_failure() || !archive.source->check_unchanged()) {
            return changed(archive.name);
        }
    }
    return {};
}

Status check_inputs_not_replaced(const ArchiveSet& archives) {
    for (const LoadedArchive& archive : archives) {
        if (archive.source && (archive.source->shrank() || !archive.source->check_unchanged())) {
            return changed(archive.name);
        }
    }
    return {};
}

}  // namespace terrakiln
