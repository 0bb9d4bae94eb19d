#pragma once

#include "testrun/test_entry.hpp"

namespace terrakiln_preflight {

// The two end-to-end tests of the bake tool's pre-flight; both stop through testrun::fail() and
// return success when they return at all. Their registry entries are made where they are
// defined (frame/registry.hpp).
testrun::TestResult terrakiln_preflight_rejects_modder_allocated_record_id();
testrun::TestResult terrakiln_preflight_accepts_clean_dats_and_emits_sidecar_with_hashes();

}  // namespace terrakiln_preflight
