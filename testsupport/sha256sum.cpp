/*
 * Runs the system's sha256sum on one file through run_child and turns an error from run_child, a
 * nonzero exit or a short output into std::runtime_error.
 */
#include "testsupport/sha256sum.hpp"

#include <stdexcept>
#include <string>
#include <variant>

#include "testsupport/child_run.hpp"

namespace testsupport {

std::string sha256sum(const std::filesystem::path& path) {
    constexpr std::size_t kHexLength = 64;
    auto ran = run_child({.program = "/usr/bin/sha256sum",
                          .args = {path.string()},
                          .output = ChildOutput::separate});
    if (auto* error = std::get_if<std::string>(&ran)) {
        throw std::runtime_error("sha256sum failed on " + path.string() + ": " + *error);
    }
    const ChildOutcome& run = std::get<ChildOutcome>(ran);
    // The size check keeps truncated output from passing as a digest; the substr below then drops
    // whatever follows the 64 digits.
    if (run.exit_code() != 0 || run.output.size() < kHexLength) {
        throw std::runtime_error("sha256sum failed on " + path.string() + ": " + run.errors);
    }
    return run.output.substr(0, kHexLength);
}

}  // namespace testsupport
