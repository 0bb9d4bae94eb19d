#include "terrakiln/src/file_digest.hpp"

#include <unistd.h>

#include <algorithm>
#include <memory>

#include "terrakiln/src/sha256.hpp"

namespace terrakiln {

Result<std::string> stream_sha256(const FileSource& source, std::size_t buffer_size,
                                  std::atomic<std::uint64_t>* hashed) {
    auto sha = Sha256::start();
    if (!sha) {
        return sha.error();
    }
    const std::uint64_t size = source.size();
    // A small archive needs no more room than its size.
    buffer_size = static_cast<std::size_t>(
        std::clamp<std::uint64_t>(size, 1, std::max<std::size_t>(buffer_size, 1)));
    const auto buffer = std::make_unique_for_overwrite<std::byte[]>(buffer_size);
    for (std::uint64_t at = 0; at < size;) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer_size, size - at));
        const std::span<std::byte> chunk(buffer.get(), want);
        if (!source.read(at, chunk)) {
            break;  // the source keeps why
        }
        if (auto fed = sha.value().update(chunk); !fed) {
            return fed.error();
        }
        at += want;
        if (hashed != nullptr) {
            hashed->fetch_add(want, std::memory_order_relaxed);
        }
    }
    // A byte past the size it was opened with: the file grew while it was read.
    std::byte past{};
    if (!source.read_failure() && ::pread(source.fd(), &past, 1, static_cast<off_t>(size)) > 0) {
        source.fail(Error{kChangedWhileRead}, true);
    }
    return sha.value().finish_hex();
}

}  // namespace terrakiln
