#pragma once

#include <cstdint>
#include <version>

#if defined(__cpp_lib_source_location)
#include <source_location>
#endif

namespace testrun {

// A place in a test's source: where a check that failed is written. Taken as a defaulted
// argument (`SourceSite site = SourceSite::here()`), it is the place of the call that uses the
// default, so a check records its own line without the test writing anything for it.
//
// GCC 12 has std::source_location; Clang 14 against libstdc++ 12 does not (the library needs a
// builtin that compiler lacks), but it has __builtin_FILE/LINE/COLUMN, which GCC 12 does not
// complete. Both give the file as the compiler was handed it, with -fmacro-prefix-map applied.
// The column is the compiler's own: GCC places a call at its opening parenthesis, Clang at its
// first character.
struct SourceSite {
    const char* file = "";
    std::uint32_t line = 0;
    std::uint32_t column = 0;

#if defined(__cpp_lib_source_location)
    static constexpr SourceSite here(
        std::source_location at = std::source_location::current()) noexcept {
        return {at.file_name(), static_cast<std::uint32_t>(at.line()),
                static_cast<std::uint32_t>(at.column())};
    }
#elif defined(__has_builtin) && __has_builtin(__builtin_FILE) && __has_builtin(__builtin_LINE) && \
    __has_builtin(__builtin_COLUMN)
    static constexpr SourceSite here(const char* file = __builtin_FILE(),
                                     std::uint32_t line = __builtin_LINE(),
                                     std::uint32_t column = __builtin_COLUMN()) noexcept {
        return {file, line, column};
    }
#else
#error "testrun needs std::source_location or __builtin_FILE/LINE/COLUMN"
#endif
};

}  // namespace testrun
