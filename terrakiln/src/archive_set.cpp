#include "archive_set.hpp"

#include <future>
#include <utility>

#include "sha256.hpp"

namespace terrakiln {
namespace {

Result<LoadedArchive> load_one(const std::filesystem::path& path, std::string name) {
    LoadedArchive loaded;
    loaded.name = std::move(name);
    auto bytes = read_file(path);
    if (!bytes) {
        loaded.read_problem = bytes.error().message;
        return loaded;
    }
    loaded.bytes = std::move(bytes).value();
    auto digest = sha256_hex(loaded.bytes.view());
    if (!digest) {
        return digest.error();
    }
    loaded.sha256_hex = std::move(digest).value();
    loaded.archive = DatArchive::scan(loaded.bytes.view());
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
