// A stand-in for the bake tool that reports what it was started with, for the launch contract
// checks of the harness and of the whole suite.
// Standard output: one line "arg <hex>" per argument, argument 0 first (hex, so that bytes that
// are not UTF-8 survive the capture's decoding).
// Standard error: "stdin <dev-null|other> <eof|data|error>", one "fd <n>" line per open
// descriptor, "sigpipe <default|ignored|caught>", "sigblk <mask>", "sigign <mask>" (the blocked
// and the ignored signals as /proc/self/status gives them, 16 hex digits), "cwd <hex>",
// "path <hex>|path unset".
// With SPY_RECORD_DIR set (a suite run, where the report is judged and not shown), it also
// records there, one file each: "argv" (the arguments, each ended by a NUL), "fds", "stdin",
// "sigpipe", "sigblk", "sigign", "cwd", the listings of the DAT directory (argument 2) and of the
// output directory (argument 6), and copies of the three DAT files; it then needs the contract's
// six arguments.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "foundation/write_all.hpp"
#include "terrakiln_preflight/harness/testing/spy_report.hpp"

namespace {

namespace fs = std::filesystem;
using terrakiln_preflight::testing::hex;

struct Stdin {
    bool is_null;
    std::string end;  // eof, data or error
};

Stdin read_stdin() {
    struct stat in {};
    struct stat null {};
    const bool is_null = ::fstat(0, &in) == 0 && ::stat("/dev/null", &null) == 0 &&
                         S_ISCHR(in.st_mode) && in.st_rdev == null.st_rdev;
    char byte = 0;
    const ssize_t got = ::read(0, &byte, 1);
    return {is_null, got == 0 ? "eof" : got > 0 ? "data" : "error"};
}

// The descriptors open at start, before the spy opens any of its own.
std::vector<std::string> open_fds() {
    std::vector<std::string> fds;
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) {
        return {"unlistable"};
    }
    const int own = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != ".." && name != std::to_string(own)) {
            fds.push_back(name);
        }
    }
    ::closedir(dir);
    return fds;
}

std::string_view sigpipe_disposition() {
    struct sigaction current {};
    ::sigaction(SIGPIPE, nullptr, &current);
    if (current.sa_handler == SIG_DFL) {
        return "default";
    }
    return current.sa_handler == SIG_IGN ? "ignored" : "caught";
}

// A signal set of /proc/self/status ("SigBlk", "SigIgn"), as written there.
std::string status_mask(std::string_view key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(key) && line.size() > key.size() && line[key.size()] == ':') {
            const std::size_t value = line.find_first_not_of(" \t", key.size() + 1);
            return value == std::string::npos ? "" : line.substr(value);
        }
    }
    return "unreadable";
}

void write_all(int fd, const std::string& text) {
    if (!foundation::write_all(fd, text).complete()) {
        std::exit(3);
    }
}

void record(const fs::path& dir, const char* name, const std::string& text) {
    std::ofstream(dir / name, std::ios::binary) << text;
}

std::string listing(const fs::path& dir) {
    if (!fs::is_directory(dir)) {
        return "not a directory";
    }
    std::string names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names += entry.path().filename().native() + "\n";
    }
    return names;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> fds = open_fds();
    const Stdin in = read_stdin();
    const std::string_view sigpipe = sigpipe_disposition();
    const std::string blocked = status_mask("SigBlk");
    const std::string ignoring = status_mask("SigIgn");
    std::string cwd(4096, '\0');
    cwd.resize(::getcwd(cwd.data(), cwd.size()) != nullptr ? std::string_view(cwd.c_str()).size()
                                                           : 0);
    const char* path = std::getenv("PATH");  // NOLINT(concurrency-mt-unsafe): one thread

    std::string args;
    for (int i = 0; i < argc; ++i) {
        args += "arg " + hex(argv[i]) + "\n";
    }
    std::string report =
        std::string(in.is_null ? "stdin dev-null " : "stdin other ") + in.end + "\n";
    for (const std::string& fd : fds) {
        report += "fd " + fd + "\n";
    }
    report += "sigpipe " + std::string(sigpipe) + "\n";
    report += "sigblk " + blocked + "\n";
    report += "sigign " + ignoring + "\n";
    report += "cwd " + hex(cwd) + "\n";
    report += path != nullptr ? "path " + hex(path) + "\n" : "path unset\n";
    write_all(1, args);
    write_all(2, report);

    const char* record_dir = std::getenv("SPY_RECORD_DIR");  // NOLINT(concurrency-mt-unsafe)
    if (record_dir == nullptr) {
        return 0;
    }
    if (argc < 7) {
        return 64;
    }
    const fs::path dir = record_dir;
    std::string arguments;
    for (int i = 0; i < argc; ++i) {
        arguments.append(argv[i]).push_back('\0');
    }
    std::string fd_lines;
    for (const std::string& fd : fds) {
        fd_lines += fd + "\n";
    }
    record(dir, "argv", arguments);
    record(dir, "fds", fd_lines);
    record(dir, "stdin",
           std::string(in.is_null ? "null " : "other ") + (in.end == "eof" ? "eof" : "data"));
    record(dir, "sigpipe", std::string(sigpipe == "caught" ? "handled" : sigpipe));
    record(dir, "sigblk", blocked);
    record(dir, "sigign", ignoring);
    record(dir, "cwd", cwd);
    record(dir, "dat_listing", listing(argv[2]));
    record(dir, "out_listing", listing(argv[6]));
    for (const char* name :
         {"client_portal.dat", "client_cell_1.dat", "client_local_English.dat"}) {
        std::error_code ignored;
        fs::copy_file(fs::path(argv[2]) / name, dir / name, ignored);
    }
    return 0;
}
