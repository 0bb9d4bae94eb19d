#pragma once

#include <optional>
#include <string>
#include <vector>

#include "testrun/src/expected.hpp"

namespace testrun::detail {

// The arguments the C library handed to this program's start-up (program name first), or
// nothing when the start-up hook did not run.
std::optional<std::vector<std::string>> startup_arguments();

// The kernel's copy of the process's arguments, /proc/self/cmdline, or why it cannot be read.
Expected<std::vector<std::string>> arguments_from_proc();

// The process's arguments: from the start-up hook, or else from /proc/self/cmdline.
Expected<std::vector<std::string>> own_command_line();

}  // namespace testrun::detail
