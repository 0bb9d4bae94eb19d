#pragma once

#include <filesystem>
#include <string>

namespace terrakiln_preflight {

// SHA-256 of the file's complete contents as 64 lowercase hexadecimal characters. Stops the
// running test with "read for hash: <error>" if the file cannot be read.
std::string sha256_hex_of_file(const std::filesystem::path& path);

}  // namespace terrakiln_preflight
