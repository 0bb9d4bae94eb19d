#pragma once

// terrakiln(1) as installed, for the tests that hold the tool's messages word for word against
// it. The executable that includes this defines TERRAKILN_MANUAL_PAGE, the page's path.

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "terrakiln/tests/tool_run.hpp"

namespace terrakiln::testing {

// Every line of the page's examples (between .EX and .EE), its escapes read.
inline std::vector<std::string> manual_page_example_lines() {
    std::vector<std::string> lines;
    bool in_example = false;
    for (std::string line : lines_of(read_text(TERRAKILN_MANUAL_PAGE))) {
        if (line == ".EX" || line == ".EE") {
            in_example = line == ".EX";
            continue;
        }
        if (!in_example) {
            continue;
        }
        for (const auto& [escape, text] : {std::pair<std::string, std::string>{"\\-", "-"},
                                           {"\\(aq", "'"},
                                           {"\\&", ""},
                                           {"\\e", "\\"}}) {
            for (auto at = line.find(escape); at != std::string::npos;
                 at = line.find(escape, at + text.size())) {
                line.replace(at, escape.size(), text);
            }
        }
        lines.push_back(line);
    }
    return lines;
}

// Whether the page shows `line` as an example, word for word.
inline bool manual_page_shows(const std::string& line) {
    const std::vector<std::string> lines = manual_page_example_lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

}  // namespace terrakiln::testing
