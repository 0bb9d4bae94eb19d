#pragma once

#include <string>
#include <vector>

namespace terrakiln {

// The names of the entries of the directory open as `dir_fd` (without "." and ".."); empty when
// it cannot be listed.
std::vector<std::string> entries_of(int dir_fd);

}  // namespace terrakiln
