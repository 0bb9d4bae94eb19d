#pragma once

// The suite's two tests, by the names its reports give them. Written out here rather than taken
// from the suite's registry, so that a renamed test shows up as a failing check.
namespace suite_test_names {

inline constexpr const char* accept_test =
    "terrakiln_preflight_accepts_clean_dats_and_emits_sidecar_with_hashes";
inline constexpr const char* reject_test = "terrakiln_preflight_rejects_modder_allocated_record_id";

}  // namespace suite_test_names
