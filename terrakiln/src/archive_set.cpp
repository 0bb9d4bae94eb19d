#include "archive_set.hpp"

#include <future>
#include <utility>

#include "background_digest.hpp"
#include "sha256.hpp"

namespace terrakiln {
namespace {

// Archives from this size on are hashed on a thread of their own while they are read and
// scanned.
constexpr std::size_t kHashAsideFrom = std::size_t{4} << 20U;

Result<LoadedArchive> load_one(const std::filesystem::path& path, std::string name) {
    LoadedArchive loaded;
    loaded.name = std::move(name);
    auto file = InputFile::open(path);
    if (!file) {
        loaded.read_problem = file.error().message;
        return loaded;
    }
    FileBytes bytes(file.value().size());
    Result<std::string> digest = Error{};
    if (file.value().size() < kHashAsideFrom) {
        // A small archive is hashed once read: a thread of its own would cost more than it saves.
        if (auto read = file.value().read_all(bytes.room()); !read) {
            loaded.read_problem = read.error().message;
            return loaded;
        }
        loaded.archive = DatArchive::scan(bytes.view());
        digest = sha256_hex(bytes.view());
    } else {
        // Declared after `bytes`, so it stops before they can be freed on any way out.
        BackgroundDigest hashing;
        auto read = file.value().read_all(bytes.room(),
                                          [&hashing](ByteView stretch) { hashing.add(stretch); });
        if (!read) {
            loaded.read_problem = read.error().message;
            return loaded;
        }
        // The walk overlaps the hashing of the last stretches.
        loaded.archive = DatArchive::scan(bytes.view());
        digest = hashing.finish();
    }
    if (!digest) {
        return digest.error();
    }
    loaded.sha256_hex = std::move(digest).value();
    loaded.bytes = std::move(bytes);  // the buffer stays where the walk saw it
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

}  // namespace terrakiln
