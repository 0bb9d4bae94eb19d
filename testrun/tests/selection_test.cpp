// Which tests a command line selects, as the report and --list show it.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "testrun/tests/harness.hpp"
#include "testrun/tests/samples.hpp"

namespace testrun {
namespace {

using testing::entry;
using testing::run_registry;
using testing::without_time;

// Three plain entries and one ignored one, all backed by a sample that passes, so each line's
// outcome depends on selection alone. In every case below the result lines and filtered_out add up
// to these four, so a new entry here changes the numbers in all of them.
constexpr std::array registry{
    entry("alpha_one", samples::passes),
    entry("alpha_two", samples::passes),
    entry("beta_one", samples::passes),
    testing::ignored_entry("gamma_ignored", samples::passes),
};
static_assert(sorted_by_name(registry));

struct SelectionCase {
    std::vector<std::string> args;
    std::vector<std::string> lines;  // the result lines, in registry order
    std::size_t filtered_out;
};

// Builds the whole report rather than fragments, so a stray or missing line fails too. For
// {"alpha"} it gives "running 2 tests", two "ok" lines, then "2 passed; 0 failed; 0 ignored; 0
// measured; 2 filtered out". The time stands as "#", the form compared after without_time.
std::string expected_report(const SelectionCase& selection) {
    std::size_t passed = 0;
    std::size_t ignored = 0;
    std::string lines;
    for (const std::string& line : selection.lines) {
        lines += "test " + line + "\n";
        (line.ends_with("ignored") ? ignored : passed) += 1;
    }
    // Ignored tests count as running here: with no arguments the heading says 4 tests although
    // only 3 pass.
    const std::size_t count = selection.lines.size();
    return "\nrunning " + std::to_string(count) + (count == 1 ? " test\n" : " tests\n") + lines +
           "\ntest result: ok. " + std::to_string(passed) + " passed; 0 failed; " +
           std::to_string(ignored) + " ignored; 0 measured; " +
           std::to_string(selection.filtered_out) + " filtered out; finished in #s\n\n";
}

TEST(Selection, FiltersSkipsAndIgnoredModes) {
    const std::vector<SelectionCase> cases{
        {{},
         {"alpha_one ... ok", "alpha_two ... ok", "beta_one ... ok", "gamma_ignored ... ignored"},
         0},
        {{"alpha"}, {"alpha_one ... ok", "alpha_two ... ok"}, 2},
        {{"beta", "one"}, {"alpha_one ... ok", "beta_one ... ok"}, 2},
        {{"nothing_matches"}, {}, 4},
        {{"--exact", "alpha"}, {}, 4},
        {{"--exact", "alpha_one"}, {"alpha_one ... ok"}, 3},
        {{"--skip", "one"}, {"alpha_two ... ok", "gamma_ignored ... ignored"}, 2},
        {{"alpha", "--skip", "two", "--skip", "nothing"}, {"alpha_one ... ok"}, 3},
        {{"--exact", "--skip", "alpha"},
         {"alpha_one ... ok", "alpha_two ... ok", "beta_one ... ok", "gamma_ignored ... ignored"},
         0},
        {{"--exact", "--skip", "beta_one"},
         {"alpha_one ... ok", "alpha_two ... ok", "gamma_ignored ... ignored"},
         1},
        {{"--ignored"}, {"gamma_ignored ... ok"}, 3},
        {{"--ignored", "alpha"}, {}, 4},
        {{"--include-ignored"},
         {"alpha_one ... ok", "alpha_two ... ok", "beta_one ... ok", "gamma_ignored ... ok"},
         0},
        {{"--bench"}, {}, 4},
        {{"--bench", "--test", "beta"}, {"beta_one ... ok"}, 3},
        {{"--test", "--", "--exact"}, {}, 4},  // after "--" everything is a filter
    };
    for (const SelectionCase& selection : cases) {
        std::vector<std::string> args = selection.args;
        // These go in front because the last case contains "--", after which they would be read as
        // filters. A single thread keeps the result lines in registry order, as the expected lines
        // are.
        args.insert(args.begin(), {"--test-threads", "1"});
        const auto run = run_registry(registry, args);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(without_time(run.out), expected_report(selection))
            << ::testing::PrintToString(selection.args);
    }
}

TEST(Selection, ListPrintsTheSelectedTestsAndRunsNothing) {
    // Both entries would fail if they ran, so the zero status checked below also speaks against
    // any test having run.
    constexpr std::array failing{entry("a_fails", samples::returns_failure),
                                 entry("b_fails", samples::fails_through_fail)};
    struct ListCase {
        std::vector<std::string> args;
        std::string out;
    };
    // The blank line before the count belongs to the listed names: an empty selection prints the
    // count alone.
    const std::vector<ListCase> failing_cases{
        {{"--list"}, "a_fails: test\nb_fails: test\n\n2 tests, 0 benchmarks\n"},
        {{"--list", "b_"}, "b_fails: test\n\n1 test, 0 benchmarks\n"},
        {{"--list", "none"}, "0 tests, 0 benchmarks\n"},
        {{"--list", "--ignored"}, "0 tests, 0 benchmarks\n"},
        {{"--list", "--skip", "a_", "-q"}, "b_fails: test\n\n1 test, 0 benchmarks\n"},
    };
    // The counter is shared by all tests in this process, so earlier runs may have raised it.
    samples::calls = 0;
    for (const ListCase& list : failing_cases) {
        const auto run = run_registry(failing, list.args);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, list.out) << ::testing::PrintToString(list.args);
    }
    // Both samples raise the counter before anything else, so zero means that neither was entered.
    EXPECT_EQ(samples::calls, 0);

    const auto with_ignored = run_registry(registry, {"--list", "--ignored"});
    EXPECT_EQ(with_ignored.out, "gamma_ignored: test\n\n1 test, 0 benchmarks\n");
}

}  // namespace
}  // namespace testrun
