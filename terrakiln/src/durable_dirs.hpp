#pragma once

#include <filesystem>

#include "terrakiln/src/result.hpp"

namespace terrakiln {

// Creates `dir` and whichever of its parents are missing, outermost first, and fsyncs the parent
// of each one it creates, so that a crash after the bake reports success cannot lose the chain
// of directory entries that leads to its output. The error is the failed call's errno text.
Status create_directories_durably(const std::filesystem::path& dir);

}  // namespace terrakiln
