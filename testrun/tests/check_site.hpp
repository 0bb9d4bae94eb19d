#pragma once

#include <cstddef>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace testrun::testing {

// Where the runner must locate a failed check, found in the source text rather than written
// down as numbers, so that the expectation follows the code: "FILE:LINE:COLUMN" of the one
// place in `root`/`file` that holds `call`, the check's text from the first character of its
// call (as `testrun::fail("expected exit 0`). The column is the compiler's: GCC places a call at
// its opening parenthesis, Clang at its first character. Empty when `call` is not there exactly
// once, which fails the comparison that uses it.
inline std::string check_site(std::string_view root, std::string_view file, std::string_view call) {
    std::string path(root);
    path.append("/").append(file);
    std::ifstream in(path, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::size_t at = text.find(call);
    const std::size_t paren = call.find('(');
    if (at == std::string::npos || text.find(call, at + 1) != std::string::npos ||
        paren == std::string_view::npos) {
        return {};
    }
    const std::size_t line_start = text.rfind('\n', at) + 1;  // npos + 1 is 0: the first line
    std::size_t line = 1;
    for (std::size_t i = 0; i < line_start; ++i) {
        line += text[i] == '\n' ? 1 : 0;
    }
#if defined(__clang__)
    const std::size_t column = at - line_start + 1;
#else
    const std::size_t column = at - line_start + paren + 1;
#endif
    std::string site(file);
    site.append(":").append(std::to_string(line)).append(":").append(std::to_string(column));
    return site;
}

}  // namespace testrun::testing
