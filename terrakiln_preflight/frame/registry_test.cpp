#include "terrakiln_preflight/frame/registry.hpp"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "terrakiln_preflight/scenarios/terrakiln_preflight.hpp"

namespace terrakiln_preflight {
namespace {

// A file a registry entry names: relative to the repository root, or by its full path where the
// build compiled a copy outside the tree.
std::string source_path(std::string_view file) {
    return file.starts_with('/') ? std::string(file)
                                 : std::string(PROJECT_SOURCE_DIR) + "/" + std::string(file);
}

std::vector<std::string> lines_of(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::string line_of(const std::string& file, std::uint32_t number) {
    const std::vector<std::string> lines = lines_of(file);
    return number >= 1 && number <= lines.size() ? lines[number - 1] : std::string();
}

TEST(Registry, SpansPointAtEachFunctionNameInItsSourceFile) {
    for (const testrun::TestEntry& entry : registry) {
        SCOPED_TRACE(std::string(entry.name));
        ASSERT_EQ(entry.start_line, entry.end_line);
        const std::string line = line_of(source_path(entry.source_file), entry.start_line);
        ASSERT_GE(line.size(), entry.end_col);
        EXPECT_EQ(line.substr(entry.start_col - 1, entry.end_col - entry.start_col), entry.name);
        // The span is the whole name: what follows closes the definition's macro argument.
        EXPECT_EQ(line[entry.end_col - 1], ')');
    }
}

// This executable's registry is built from COMPILED_SOURCE: the scenarios with
// LINES_ADDED_ABOVE_EACH_TEST comment lines written above each test (frame_tests: the scenarios
// themselves; frame_registry_shift_test: a copy with one).
// Each span is then where its test's name stands in the scenarios as written, moved down by the
// lines added above it and above every test before it; the columns do not move.
TEST(Registry, EachSpanMovesWithTheLinesWrittenAboveItsTest) {
    const std::vector<std::string> written =
        lines_of(std::string(PROJECT_SOURCE_DIR) + "/" + SCENARIOS_SOURCE);
    ASSERT_FALSE(written.empty()) << SCENARIOS_SOURCE;
    for (const testrun::TestEntry& entry : registry) {
        SCOPED_TRACE(std::string(entry.name));
        // As the compiler recorded the file it compiled: relative to the repository root.
        EXPECT_EQ(entry.source_file, COMPILED_SOURCE);
        const std::string definition = "TERRAKILN_PREFLIGHT_TEST(" + std::string(entry.name) + ")";
        std::uint32_t tests_so_far = 0;
        std::uint32_t name_line = 0;
        for (std::uint32_t number = 1; number <= written.size() && name_line == 0; ++number) {
            const std::string& line = written[number - 1];
            tests_so_far += line.starts_with("TERRAKILN_PREFLIGHT_TEST(") ? 1 : 0;
            name_line = line.starts_with(definition) ? number : 0;
        }
        ASSERT_NE(name_line, 0U) << "not defined in " << SCENARIOS_SOURCE;
        EXPECT_EQ(entry.start_line, name_line + tests_so_far * LINES_ADDED_ABOVE_EACH_TEST);
        EXPECT_EQ(entry.end_line, entry.start_line);
        EXPECT_EQ(entry.start_col, sizeof("TERRAKILN_PREFLIGHT_TEST("));
        EXPECT_EQ(entry.end_col, entry.start_col + entry.name.size());
    }
}

TEST(Registry, HoldsBothScenariosAsPlainIntegrationTestsAcceptanceFirst) {
    ASSERT_EQ(registry.size(), 2U);
    EXPECT_EQ(registry[0].name,
              "terrakiln_preflight_accepts_clean_dats_and_emits_sidecar_with_hashes");
    EXPECT_EQ(registry[0].testfn,
              &terrakiln_preflight_accepts_clean_dats_and_emits_sidecar_with_hashes);
    EXPECT_EQ(registry[1].name, "terrakiln_preflight_rejects_modder_allocated_record_id");
    EXPECT_EQ(registry[1].testfn, &terrakiln_preflight_rejects_modder_allocated_record_id);
    for (const testrun::TestEntry& entry : registry) {
        EXPECT_FALSE(entry.ignored);
        EXPECT_FALSE(entry.ignore_note.has_value());
        EXPECT_EQ(entry.should_fail.kind, testrun::ExpectedFailure::Kind::none);
        EXPECT_FALSE(entry.compile_fail);
        EXPECT_FALSE(entry.no_run);
        EXPECT_EQ(entry.kind, testrun::TestKind::integration);
    }
}

// The mapping of this process that holds `address`, as /proc/self/maps gives it: "START-END
// PERMS ...", or empty.
std::string mapping_holding(const void* address) {
    const auto at = reinterpret_cast<std::uintptr_t>(address);  // NOLINT
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        std::uintptr_t start = 0;
        std::uintptr_t end = 0;
        if (std::sscanf(line.c_str(), "%" SCNxPTR "-%" SCNxPTR, &start, &end) == 2 &&  // NOLINT
            start <= at && at < end) {
            return line;
        }
    }
    return {};
}

// Built when the suite is built: the entries are constants that the process cannot write, not a
// table filled in at start-up.
TEST(Registry, LivesInMemoryTheProcessCannotWrite) {
    for (const void* address :
         {static_cast<const void*>(registry.data()), static_cast<const void*>(&registry)}) {
        const std::string mapping = mapping_holding(address);
        ASSERT_FALSE(mapping.empty());
        const std::size_t perms = mapping.find(' ');
        ASSERT_NE(perms, std::string::npos) << mapping;
        EXPECT_EQ(mapping.substr(perms + 1, 2), "r-") << mapping;
    }
}

}  // namespace
}  // namespace terrakiln_preflight
