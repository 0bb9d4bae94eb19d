#pragma once

#include <string_view>

namespace testrun {

// Writes text on behalf of the running test. While capture is on it is kept with that test's
// result (shown in the failure block, or with --show-output); otherwise, or outside a test, it
// goes straight to standard output.
void print(std::string_view text);

// Like print(), for text that would go to standard error when not captured.
void eprint(std::string_view text);

}  // namespace testrun
