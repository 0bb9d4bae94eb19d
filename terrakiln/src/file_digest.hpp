#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "terrakiln/src/archive_source.hpp"
#include "terrakiln/src/result.hpp"

namespace terrakiln {

// Large enough that a read call costs nothing beside hashing the bytes it brings, small enough
// to stay in the cache between the read and the hash.
inline constexpr std::size_t kDigestBuffer = std::size_t{1} << 20U;

// SHA-256 of the file `source` reads, as 64 lowercase hex characters, streamed through one
// buffer of `buffer_size` bytes. The file must still hold exactly the size it had when it was
// opened: a file that ends early or runs on is recorded as changed in `source`, which the caller
// asks; the value is then meaningless. Only a failure of the hashing library is an error.
// `hashed`, when given, grows by each chunk's size as it is hashed (for a progress line).
Result<std::string> stream_sha256(const FileSource& source, std::size_t buffer_size = kDigestBuffer,
                                  std::atomic<std::uint64_t>* hashed = nullptr);

}  // namespace terrakiln
