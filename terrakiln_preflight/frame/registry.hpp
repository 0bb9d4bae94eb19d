#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "testrun/test_entry.hpp"

namespace terrakiln_preflight {

// The suite's tests, sorted by name: a view of a constant table defined with the tests themselves
// (scenarios/terrakiln_preflight.cpp) from the entries TERRAKILN_PREFLIGHT_TEST records there,
// its size counted there alone. Nothing registers at start-up.
extern const std::span<const testrun::TestEntry> registry;

namespace detail {

// The column where the name of a test defined by TERRAKILN_PREFLIGHT_TEST starts: just past
// "TERRAKILN_PREFLIGHT_TEST(", which starts its line like any definition at namespace scope.
inline constexpr std::uint32_t test_name_column = sizeof("TERRAKILN_PREFLIGHT_TEST(");

constexpr testrun::TestEntry integration_test(std::string_view name, std::string_view file,
                                              std::uint32_t line, testrun::TestFn function) {
    return testrun::TestEntry{
        .name = name,
        .ignored = false,
        .ignore_note = std::nullopt,
        .source_file = file,
        .start_line = line,
        .start_col = test_name_column,
        .end_line = line,
        .end_col = test_name_column + static_cast<std::uint32_t>(name.size()),
        .should_fail = {},
        .compile_fail = false,
        .no_run = false,
        .kind = testrun::TestKind::integration,
        .testfn = function,
    };
}

}  // namespace detail

}  // namespace terrakiln_preflight

// Defines the test function NAME and, beside it, its registry entry NAME_entry, whose span is
// where NAME is written: the file and line of this use (the file relative to the repository
// root, as the build maps it), the name's columns on that line. GoogleTest's TEST records its
// place the same way, but registers at start-up; these entries are constants that the registry
// table is built from, in the same source file.
#define TERRAKILN_PREFLIGHT_TEST(NAME)                                                       \
    ::testrun::TestResult NAME();                                                            \
    constexpr ::testrun::TestEntry NAME##_entry =                                            \
        ::terrakiln_preflight::detail::integration_test(#NAME, __FILE__, __LINE__, &(NAME)); \
    ::testrun::TestResult NAME()
