#pragma once

#include <filesystem>
#include <string>

namespace testsupport {

// The file's SHA-256 as 64 lowercase hex characters, computed by coreutils' sha256sum: a digest
// the tests compare with the tool's, so it must not come from the tool's own OpenSSL code.
std::string sha256sum(const std::filesystem::path& path);

}  // namespace testsupport
