#include "testrun/main.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "cancellation.hpp"
#include "expected.hpp"
#include "testrun/run.hpp"
#include "unique_fd.hpp"

namespace testrun {
namespace {

// The process's arguments as the kernel holds them: raw bytes, each ended by a NUL, the
// program name first. Read from /proc so that no caller has to pass argv through.
detail::Expected<std::vector<std::string>> own_command_line() {
    const detail::UniqueFd fd(::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC));  // NOLINT
    if (!fd.valid()) {
        return detail::Error{std::error_code(errno, std::system_category()).message()};
    }
    std::string bytes;
    std::array<char, 4096> buffer{};
    while (true) {
        const ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return detail::Error{std::error_code(errno, std::system_category()).message()};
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

void test_main_static(std::span<const TestEntry> registry) {
    FdSink out(STDOUT_FILENO);
    FdSink err(STDERR_FILENO);
    auto args = own_command_line();
    if (!args) {
        static_cast<void>(err.write("error: cannot read the command line: " + args.error() + "\n"));
        std::exit(101);  // NOLINT(concurrency-mt-unsafe)
    }
    // Before run() starts any thread, so that every thread shares the one watch.
    static_cast<void>(detail::watch_for_cancellation());
    const int status = run(registry, args.value(), {out, err}, environment_from_process());
    detail::end_if_cancelled();
    if (status != 0) {
        std::exit(status);  // NOLINT(concurrency-mt-unsafe)
    }
}

}  // namespace testrun
