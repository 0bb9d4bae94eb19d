#include "command_line.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <span>
#include <system_error>

#include "unique_fd.hpp"

namespace testrun::detail {
namespace {

// Set once by the start-up hook, before main() and before any thread exists; read only after.
int startup_argc = -1;
char** startup_argv = nullptr;

// glibc calls the functions in .init_array with (argc, argv, envp), both for the executable
// and for shared objects it loads at start-up. The strings argv points at stay in place for
// the whole life of the process, so keeping the pointers is enough.
void remember_arguments(int argc, char** argv, char** /*envp*/) {
    startup_argc = argc;
    startup_argv = argv;
}

// This file is pulled into every program that calls test_main_static (it defines
// own_command_line), which is what keeps the hook from being dropped by the linker.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
[[gnu::used, gnu::section(".init_array")]] void (*arguments_hook)(int, char**, char**) =
    &remember_arguments;

// The kernel's copy: raw bytes, each argument ended by a NUL.
Expected<std::vector<std::string>> arguments_from_proc() {
    const UniqueFd fd(::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC));  // NOLINT
    if (!fd.valid()) {
        return Error{std::error_code(errno, std::system_category()).message()};
    }
    std::string bytes;
    std::array<char, 4096> buffer{};
    while (true) {
        const ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return Error{std::error_code(errno, std::system_category()).message()};
        }
        if (got == 0) {
            break;
        }
        bytes.append(buffer.data(), static_cast<std::size_t>(got));
    }
    std::vector<std::string> args;
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\0', start);
        if (end == std::string::npos) {
            end = bytes.size();
        }
        args.emplace_back(bytes, start, end - start);
        start = end + 1;
    }
    return args;
}

}  // namespace

std::optional<std::vector<std::string>> startup_arguments() {
    if (startup_argc < 0 || startup_argv == nullptr) {
        return std::nullopt;
    }
    std::vector<std::string> args;
    const std::span<char*> given(startup_argv, static_cast<std::size_t>(startup_argc));
    for (const char* arg : given) {
        if (arg == nullptr) {
            break;
        }
        args.emplace_back(arg);
    }
    return args;
}

Expected<std::vector<std::string>> own_command_line() {
    if (auto args = startup_arguments()) {
        return std::move(*args);
    }
    return arguments_from_proc();
}

}  // namespace testrun::detail
