/*
 * Filters the registry by the options in a single pass, keeping its order, and separately decides
 * whether a kept entry is run or just reported as ignored.
 */
#include "testrun/src/selection.hpp"

#include <algorithm>
#include <string>
#include <string_view>

namespace testrun::detail {
namespace {

// An empty pattern list matches nothing. That suits skips, but filters need their own empty check
// below, where no filter means every name. Without exact, "parse" matches "parse_empty"; with it,
// only "parse".
bool matches(std::string_view name, const std::vector<std::string>& patterns, bool exact) {
    return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& pattern) {
        return exact ? name == pattern : name.find(pattern) != std::string_view::npos;
    });
}

}  // namespace

Selection select_tests(std::span<const TestEntry> registry, const Options& options) {
    Selection selection;
    for (const TestEntry& entry : registry) {
        // Every entry is a test; the registry holds no benchmarks.
        const bool kind_wanted = options.run_tests;
        const bool ignored_wanted = options.ignored != IgnoredMode::only || entry.ignored;
        const bool filtered_in =
            options.filters.empty() || matches(entry.name, options.filters, options.exact);
        const bool skipped = matches(entry.name, options.skips, options.exact);
        const bool failure_wanted = !options.exclude_expected_failures ||
                                    entry.should_fail.kind == ExpectedFailure::Kind::none;
        // All conditions must hold, so a skip beats a filter that matches the same name.
        if (kind_wanted && ignored_wanted && filtered_in && !skipped && failure_wanted) {
            selection.tests.push_back(&entry);
        }
    }
    selection.filtered_out = registry.size() - selection.tests.size();
    return selection;
}

// An ignored entry runs in every mode except report.
bool runs(const TestEntry& entry, const Options& options) {
    return !entry.ignored || options.ignored != IgnoredMode::report;
}

}  // namespace testrun::detail
