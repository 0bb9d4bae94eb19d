#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "terrakiln/src/archive_set.hpp"
#include "terrakiln/src/bake_options.hpp"
#include "terrakiln/src/landblock.hpp"

namespace terrakiln {

struct PreflightOutcome {
    // One line per problem, "error: FILE: what is wrong", naming the record id or byte offset;
    // past the first ProblemList::kListed of a file, one line saying how many more it has.
    std::vector<std::string> problems;
    // How many problems were found, listed or not.
    std::uint64_t problems_found = 0;
    // The landblocks to bake, ascending; meaningful when there is no problem.
    std::vector<std::uint16_t> landblocks;
    // The region's height table; present exactly when there is no problem.
    std::optional<HeightTable> heights;

    bool passed() const { return problems.empty(); }
};

// Checks everything the bake relies on, in all three archives, and collects every problem
// rather than stopping at the first.
PreflightOutcome run_preflight(const ArchiveSet& archives, const LandblockSelection& selection);

}  // namespace terrakiln
