#include "terrakiln_preflight/scenarios/digest.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <string>

#include "foundation/errno_text.hpp"
#include "foundation/read_to_end.hpp"
#include "foundation/unique_fd.hpp"
#include "terrakiln_preflight/support/sha256.hpp"
#include "testrun/fail.hpp"

namespace terrakiln_preflight {

namespace {

[[noreturn]] void fail_read(const std::string& why) {
    testrun::fail("read for hash: " + why);
}

[[noreturn]] void fail_sha256() {
    testrun::fail("sha256: OpenSSL could not compute the digest");
}

}  // namespace

// The archives are a few KiB: read whole, then hashed. Reading, unlike a mapping, meets a file
// that is cut short meanwhile as an early end of file rather than a fault; for a regular file
// that end comes before the size it had when opened, and is refused.
std::string sha256_hex_of_file(const std::filesystem::path& path) {
    const foundation::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) {
        fail_read(foundation::errno_text(errno));
    }
    struct stat info {};
    if (::fstat(file.get(), &info) < 0) {
        fail_read(foundation::errno_text(errno));
    }
    const foundation::ReadToEnd read = foundation::read_to_end(file.get());
    if (read.error != 0) {
        fail_read(foundation::errno_text(read.error));
    }
    if (S_ISREG(info.st_mode) && static_cast<off_t>(read.bytes.size()) < info.st_size) {
        fail_read("the file was cut short while it was read (" + std::to_string(read.bytes.size()) +
                  " of " + std::to_string(info.st_size) + " bytes)");
    }
    Sha256 sha;
    if (!sha.update(read.bytes.data(), read.bytes.size())) {
        fail_sha256();
    }
    std::optional<std::string> hex = sha.finish_hex();
    if (!hex) {
        fail_sha256();
    }
    return *std::move(hex);
}

}  // namespace terrakiln_preflight
