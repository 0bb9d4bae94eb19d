#pragma once

#include <string>

namespace terrakiln {

// The C library's text for an errno value ("No such file or directory"). Safe to call from the
// bake's worker threads, unlike std::strerror, which may hand every caller one shared buffer.
std::string errno_text(int error);

}  // namespace terrakiln
