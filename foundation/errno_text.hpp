#pragma once

#include <string>

namespace foundation {

// The C library's text for an errno value ("No such file or directory"); "error N" when it has
// none. Safe to call from several threads at once (the bake's workers, the suite's tests), unlike
// std::strerror, which may hand every caller one shared buffer.
std::string errno_text(int error);

}  // namespace foundation
