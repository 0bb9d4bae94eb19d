#pragma once

#include <string>
#include <vector>

namespace testsupport {

// An exec-style vector of pointers into `strings` (which must outlive it), ended by a null
// pointer. execve takes non-const strings but never writes to them.
std::vector<char*> argv_of(std::vector<std::string>& strings);

}  // namespace testsupport
