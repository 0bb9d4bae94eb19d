#pragma once

#include "testrun/test_entry.hpp"

namespace terrakiln_preflight {

// The two end-to-end tests of the bake tool's pre-flight; both stop through testrun::fail() and
// return success when they return at all.
testrun::TestResult terrakiln_preflight_rejects_modder_allocated_record_id();
testrun::TestResult terrakiln_preflight_accepts_clean_dats_and_emits_sidecar_with_hashes();

// Where each test function's name stands in its source file, for the registry.
inline constexpr std::string_view scenarios_source_file =
    "terrakiln_preflight/scenarios/terrakiln_preflight.cpp";

}  // namespace terrakiln_preflight
