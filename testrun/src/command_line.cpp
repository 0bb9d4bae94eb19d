#include "testrun/src/command_line.hpp"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <span>
#include <string_view>
#include <system_error>

#include "foundation/proc_stat.hpp"
#include "foundation/read_to_end.hpp"

namespace testrun::detail {
namespace {

// Set once by the start-up hook, before main() and before any thread exists; read only after.
// A plain block of bytes, the arguments each ended by a NUL: the hook may run before this
// file's static constructors, so it relies on no C++ object.
char* startup_bytes = nullptr;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)
std::size_t startup_size = 0;   // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)
bool startup_seen = false;      // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

// glibc calls the functions in .init_array with (argc, argv, envp), both for the executable
// and for shared objects it loads at start-up. The arguments are copied at once: the program
// may rearrange its argv later (as argument parsers that remove what they consumed do), and
// the runner must see what the program was started with.
void remember_arguments(int argc, char** argv, char** /*envp*/) {
    if (argc < 0 || argv == nullptr) {
        return;
    }
    const std::span<char*> given(argv, static_cast<std::size_t>(argc));
    std::size_t size = 0;
    for (const char* arg : given) {
        if (arg == nullptr) {
            return;
        }
        size += std::strlen(arg) + 1;
    }
    auto* bytes = static_cast<char*>(std::malloc(size == 0 ? 1 : size));  // NOLINT
    if (bytes == nullptr) {
        return;  // the /proc fallback still has them
    }
    std::size_t at = 0;
    for (const char* arg : given) {
        const std::size_t length = std::strlen(arg) + 1;
        std::memcpy(bytes + at, arg,
                    length);  // NOLINT(cppcoreguidelines-pro-bounds-pointer-arithmetic)
        at += length;
    }
    startup_bytes = bytes;
    startup_size = size;
    startup_seen = true;
}

// This file is pulled into every program that calls test_main_static (it defines
// own_command_line), which is what keeps the hook from being dropped by the linker.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
[[gnu::used, gnu::section(".init_array")]] void (*arguments_hook)(int, char**,
                                                                  char**) = &remember_arguments;

// Splits NUL-ended arguments.
std::vector<std::string> split_arguments(std::string_view bytes) {
    std::vector<std::string> args;
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\0', start);
        if (end == std::string_view::npos) {
            end = bytes.size();
        }
        args.emplace_back(bytes.substr(start, end - start));
        start = end + 1;
    }
    return args;
}

}  // namespace

std::optional<std::vector<std::string>> startup_arguments() {
    if (!startup_seen) {
        return std::nullopt;
    }
    return split_arguments(std::string_view(startup_bytes, startup_size));
}

Expected<std::vector<std::string>> arguments_from_proc() {
    const foundation::ReadToEnd read =
        foundation::read_proc_file("/proc/self/cmdline", std::numeric_limits<std::size_t>::max());
    if (read.error != 0) {
        return Error{std::error_code(read.error, std::system_category()).message()};
    }
    return split_arguments(read.bytes);
}

Expected<std::vector<std::string>> own_command_line() {
    if (auto args = startup_arguments()) {
        return std::move(*args);
    }
    return arguments_from_proc();
}

}  // namespace testrun::detail
