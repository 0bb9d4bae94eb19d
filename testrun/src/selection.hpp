#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "testrun/src/options.hpp"
#include "testrun/test_entry.hpp"

namespace testrun::detail {

struct Selection {
    std::vector<const TestEntry*> tests;  // in registry order
    std::size_t filtered_out = 0;         // registry entries not selected
};

Selection select_tests(std::span<const TestEntry> registry, const Options& options);

// Whether a selected entry is run, rather than reported as ignored.
bool runs(const TestEntry& entry, const Options& options);

}  // namespace testrun::detail
