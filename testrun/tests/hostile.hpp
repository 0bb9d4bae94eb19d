#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "testrun/fail.hpp"
#include "testrun/output.hpp"
#include "testrun/test_entry.hpp"

// Text that machine-read reports must carry without breaking: each string goes through the
// JSON and JUnit reports as a test's output and failure message, and must come back readable.
namespace testrun::hostile {

struct HostileText {
    std::string_view label;
    std::string_view text;
};

using namespace std::string_view_literals;

inline constexpr std::array texts{
    HostileText{"nul", "before\0after"sv},
    HostileText{"escape sequences", "\x1b[31mred\x1b[0m \x1b]0;title\x07"},
    HostileText{"cdata end", "]]> and <![CDATA[ x ]]>"},
    HostileText{"quotes", "\"double\" 'single' `back`"},
    HostileText{"markup", "<a href=\"x\">&amp;</a> &#0; &unknown;"},
    HostileText{"u+fffe", "\xEF\xBF\xBE"},
    HostileText{"u+ffff", "\xEF\xBF\xBF"},
    HostileText{"replaced ill-formed input", "\xEF\xBF\xBD"},
    HostileText{"ill-formed utf-8", "\xff\xc0\xaf"},
    HostileText{"c0 controls", "\x01\x02\x08\x0b\x0c\x0e\x1f"},
    HostileText{"tab cr lf", "\tcol\r\nline\r"},
    HostileText{"backslashes", R"(C:\dir\ \u0041 \n)"},
    HostileText{"del and c1", "\x7f\xc2\x85\xc2\x9f"},
    HostileText{"non-ascii", "caf\xc3\xa9 \xf0\x9f\x8d\xb5 \xe2\x80\xa8"},
};

// Prints hostile text number I, then fails with it as the message.
template <std::size_t I>
TestResult prints_and_fails() {
    print(texts.at(I).text);
    print("\n");
    eprint(texts.at(I).text);
    fail(std::string(texts.at(I).label) + ": " + std::string(texts.at(I).text));
}

// Prints every hostile text and passes.
inline TestResult prints_all_and_passes() {
    for (const HostileText& text : texts) {
        print(text.text);
        print("\n");
    }
    return TestResult::success();
}

template <std::size_t I>
constexpr TestEntry failing_entry(std::string_view name) {
    return TestEntry{.name = name,
                     .source_file = "testrun/tests/hostile.hpp",
                     .start_line = 42,
                     .start_col = 13,
                     .end_line = 42,
                     .end_col = 30,
                     .kind = TestKind::unit,
                     .testfn = prints_and_fails<I>};
}

// A registry that fails once per hostile text, with a passing test that prints them all, an
// ignored test whose note is hostile, and names that need escaping.
inline constexpr std::array registry{
    failing_entry<0>("hostile_00"),
    failing_entry<1>("hostile_01"),
    failing_entry<2>("hostile_02"),
    failing_entry<3>("hostile_03"),
    failing_entry<4>("hostile_04"),
    failing_entry<5>("hostile_05"),
    failing_entry<6>("hostile_06"),
    failing_entry<7>("hostile_07"),
    failing_entry<8>("hostile_08"),
    failing_entry<9>("hostile_09"),
    failing_entry<10>("hostile_10"),
    failing_entry<11>("hostile_11"),
    failing_entry<12>("hostile_12"),
    failing_entry<13>("hostile_13"),
    TestEntry{.name = "hostile_ignored",
              .ignored = true,
              .ignore_note = "note with <&> \"quotes\" \x1b[1m and ]]>",
              .source_file = "testrun/tests/hostile.hpp",
              .testfn = prints_all_and_passes},
    TestEntry{.name = "hostile_name \"<&>\" ']]>'",
              .source_file = "testrun/tests/hostile.hpp",
              .testfn = prints_all_and_passes},
    TestEntry{.name = "hostile_passes",
              .source_file = "testrun/tests/hostile.hpp",
              .testfn = prints_all_and_passes},
};
static_assert(texts.size() == 14);
static_assert(sorted_by_name(registry));

}  // namespace testrun::hostile
