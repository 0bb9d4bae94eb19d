#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "testrun/source_site.hpp"

namespace terrakiln_preflight {

// A sidecar lists a few hundred bytes; one far larger is no sidecar, and holding it would cost
// the suite the machine's memory (a sparse file of many GiB costs its writer no disk at all).
inline constexpr std::size_t sidecar_limit_bytes = std::size_t{1} << 20U;

// The whole sidecar at `path` as text. Never blocks on what stands at that path and never holds
// more than one byte past the limit. The test stops, its failure placed at `site` (the caller's
// read), with "read sidecar: " and
// - the error, when it cannot be opened or read (a directory: "Is a directory");
// - "not a regular file but a FIFO" (a socket, a character device, a block device), read from
//   or not;
// - "<path> is <size> bytes, more than the sidecar limit of 1048576 bytes", by its size before
//   the read, or by what it grew to while read (at least one byte past the limit);
// - "stream did not contain valid UTF-8".
std::string read_sidecar(const std::filesystem::path& path,
                         testrun::SourceSite site = testrun::SourceSite::here());

}  // namespace terrakiln_preflight
