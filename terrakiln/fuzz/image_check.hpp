#pragma once

// One archive image through the reader and the pre-flight, with the invariants that must hold for
// every input, however hostile. Shared by the fuzz target and the replay of its corpus in the
// ordinary test build.

#include <string>
#include <vector>

#include "terrakiln/src/bytes.hpp"

namespace terrakiln::fuzz {

// Scans `image`, then runs pre-flight with it as the archive whose role it can play (the portal
// archive if it holds the region, the cell archive if it holds a landblock, the local archive
// otherwise) beside sound archives in the other two roles, for every landblock or for one, as
// its length decides. When pre-flight passes, the first few landblocks are decoded and rendered
// as the bake would. Returns every invariant the run broke, one text each; empty when all held.
std::vector<std::string> check_archive_image(ByteView image);

}  // namespace terrakiln::fuzz
