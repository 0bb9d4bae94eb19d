#pragma once

#include <ostream>

#include "terrakiln/src/bake_options.hpp"

namespace terrakiln {

// The process exit statuses of the bake tool.
enum class ExitStatus : int {
    kBaked = 0,
    kFailure = 1,
    kCommandLine = 2,
    kPreflightRefused = 3,
    kWriteFailed = 4,
    // verify: what the sidecar records does not hold (an input differs or is missing, a scenery
    // file is gone, the sidecar is not one this tool wrote).
    kMismatch = 5,
};

// Loads and checks the inputs, then writes one scenery file per landblock and, once every one is
// durable, the sidecar. Diagnostics go to `diagnostics`; `show_progress` allows a progress line
// on standard error (the caller knows whether it is a terminal).
ExitStatus bake(const BakeOptions& options, std::ostream& diagnostics, bool show_progress);

}  // namespace terrakiln
