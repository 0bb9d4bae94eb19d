/*
 * Checks the compile-time registry against the scenario source it describes, so a test function
 * that moves or changes its name fails here. One test reads back the source line an entry points
 * at and compares the text; the other pins order, function pointers and plain flags.
 */
#include "terrakiln_preflight/frame/registry.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace terrakiln_preflight {
namespace {

// Counts lines from 1. A file that cannot be opened gives an empty string, which the caller's
// length check rejects.
std::string line_of(const std::string& file, std::uint32_t number) {
    std::ifstream in(file);
    std::string line;
    for (std::uint32_t i = 0; i < number && std::getline(in, line); ++i) {
    }
    return line;
}

TEST(Registry, SpansPointAtEachFunctionNameInItsSourceFile) {
    for (const testrun::TestEntry& entry : registry) {
        SCOPED_TRACE(std::string(entry.name));
        ASSERT_EQ(entry.start_line, entry.end_line);
        const std::string line =
            line_of(std::string(PROJECT_SOURCE_DIR) + "/" + std::string(entry.source_file),
                    entry.start_line);
        // Columns count from 1 and the end is exclusive: a 54-character name at column 21 ends at
        // 75, so substr(20, 54) is the name and index 74 the parenthesis. This check keeps both in
        // bounds.
        ASSERT_GE(line.size(), entry.end_col);
        EXPECT_EQ(line.substr(entry.start_col - 1, entry.end_col - entry.start_col), entry.name);
        // The span is the whole name: what follows is the parameter list.
        EXPECT_EQ(line[entry.end_col - 1], '(');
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

}  // namespace
}  // namespace terrakiln_preflight
