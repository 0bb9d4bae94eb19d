#pragma once

#include <ostream>

#include "terrakiln/src/bake.hpp"
#include "terrakiln/src/bake_options.hpp"

namespace terrakiln {

// Holds a finished bake against what its sidecar records: the digest of every input in
// `options.dat_dir`, the region, mode and generator this tool bakes with, and a scenery file in
// `options.out_dir` for every landblock listed. Each difference is one line on `diagnostics`;
// a bake that still matches is said on `report`. kBaked when everything matches, kMismatch when
// anything does not.
ExitStatus verify(const BakeOptions& options, std::ostream& report, std::ostream& diagnostics,
                  bool show_progress);

}  // namespace terrakiln
