#pragma once

#include <string>

namespace terrakiln_preflight {

// The platform's description of an errno value ("No such file or directory"), safe to call from
// several threads at once, unlike strerror().
std::string errno_text(int error);

}  // namespace terrakiln_preflight
