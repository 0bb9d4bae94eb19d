// A stand-in for the bake tool that reports what it was started with.
// Standard output: one line "arg <hex>" per argument, argument 0 first (hex, so that bytes that
// are not UTF-8 survive the capture's decoding).
// Standard error: "stdin <dev-null|other> <eof|data|error>", one "fd <n>" line per open
// descriptor, "sigpipe <default|ignored|caught>", "cwd <hex>", "path <hex>|path unset".
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "terrakiln_preflight/harness/testing/spy_report.hpp"

namespace {

using terrakiln_preflight::testing::hex;

std::string describe_stdin() {
    struct stat in {};
    struct stat null {};
    const bool is_null = ::fstat(0, &in) == 0 && ::stat("/dev/null", &null) == 0 &&
                         S_ISCHR(in.st_mode) && in.st_rdev == null.st_rdev;
    char byte = 0;
    const ssize_t got = ::read(0, &byte, 1);
    std::string text = is_null ? "stdin dev-null " : "stdin other ";
    text += got == 0 ? "eof" : got > 0 ? "data" : "error";
    return text + "\n";
}

std::string describe_fds() {
    std::string text;
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) {
        return "fd unlistable\n";
    }
    const int own = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == ".." || std::stoi(std::string(name)) == own) {
            continue;
        }
        text += "fd " + std::string(name) + "\n";
    }
    ::closedir(dir);
    return text;
}

std::string describe_sigpipe() {
    struct sigaction current {};
    ::sigaction(SIGPIPE, nullptr, &current);
    if (current.sa_handler == SIG_DFL) {
        return "sigpipe default\n";
    }
    return current.sa_handler == SIG_IGN ? "sigpipe ignored\n" : "sigpipe caught\n";
}

void write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t put = ::write(fd, text.data() + done, text.size() - done);
        if (put <= 0) {
            std::exit(3);
        }
        done += static_cast<std::size_t>(put);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string args;
    for (int i = 0; i < argc; ++i) {
        args += "arg " + hex(argv[i]) + "\n";
    }
    std::string report = describe_stdin() + describe_fds() + describe_sigpipe();
    std::string cwd(4096, '\0');
    report += "cwd " + hex(::getcwd(cwd.data(), cwd.size()) != nullptr ? cwd.c_str() : "") + "\n";
    const char* path = std::getenv("PATH");
    report += path != nullptr ? "path " + hex(path) + "\n" : "path unset\n";
    write_all(1, args);
    write_all(2, report);
    return 0;
}
