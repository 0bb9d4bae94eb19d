#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "terrakiln_preflight/scenarios/terrakiln_preflight.hpp"
#include "testrun/test_entry.hpp"

namespace terrakiln_preflight {

namespace detail {

// Both test functions are declared as "testrun::TestResult NAME()" at the start of a line, so
// the name starts just after the return type and spans one line.
inline constexpr std::uint32_t name_column = sizeof("testrun::TestResult ");

constexpr testrun::TestEntry integration_test(std::string_view name, std::uint32_t line,
                                              testrun::TestFn function) {
    return testrun::TestEntry{
        .name = name,
        .ignored = false,
        .ignore_note = std::nullopt,
        .source_file = scenarios_source_file,
        .start_line = line,
        .start_col = name_column,
        .end_line = line,
        .end_col = name_column + static_cast<std::uint32_t>(name.size()),
        .should_fail = {},
        .compile_fail = false,
        .no_run = false,
        .kind = testrun::TestKind::integration,
        .testfn = function,
    };
}

}  // namespace detail

// The suite's tests, sorted by name; built at compile time, nothing registers at start-up.
inline constexpr std::array<testrun::TestEntry, 2> registry{
    detail::integration_test("terrakiln_preflight_accepts_clean_dats_and_emits_sidecar_with_hashes",
                             193,
                             terrakiln_preflight_accepts_clean_dats_and_emits_sidecar_with_hashes),
    detail::integration_test("terrakiln_preflight_rejects_modder_allocated_record_id", 159,
                             terrakiln_preflight_rejects_modder_allocated_record_id),
};

static_assert(testrun::sorted_by_name(registry), "the registry must be sorted by name");

}  // namespace terrakiln_preflight
