/*
 * Runs the external program through run_child and takes the digest from the front of its captured
 * output.
 */
#include "terrakiln/support/sha256sum.hpp"

#include <stdexcept>

#include "terrakiln/support/child_process.hpp"

namespace terrakiln {

std::string sha256sum(const std::filesystem::path& path) {
    constexpr std::size_t kHexLength = 64;
    const ChildOutcome run = run_child({"/usr/bin/sha256sum", path.string()});
    // The length check keeps substr from returning a shortened digest.
    if (run.exit_code != 0 || run.out.size() < kHexLength) {
        throw std::runtime_error("sha256sum failed on " + path.string() + ": " + run.err);
    }
    return run.out.substr(0, kHexLength);
}

}  // namespace terrakiln
