// A bake tool that only records what it was given, into $SPY_RECORD_DIR, for the launch
// contract checks: argument vector, standard input, open descriptors, SIGPIPE disposition,
// working directory, the DAT files and the state of the output directory.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// The temporary stream closes at the end of the statement, so each record is complete before the
// next is taken. The directory must already exist.
void record(const fs::path& dir, const char* name, const std::string& text) {
    std::ofstream(dir / name, std::ios::binary) << text;
}

std::string open_descriptors() {
    std::string listed;
    DIR* fds = ::opendir("/proc/self/fd");
    if (fds == nullptr) {
        return "unreadable";
    }
    while (const dirent* entry = ::readdir(fds)) {
        const std::string name = entry->d_name;
        // Listing the directory opens a descriptor of its own, which dirfd identifies so that it
        // is not reported as inherited.
        if (name != "." && name != ".." && name != std::to_string(::dirfd(fds))) {
            listed += name + "\n";
        }
    }
    ::closedir(fds);
    return listed;
}

std::string standard_input() {
    struct stat in {};
    struct stat null {};
    if (::fstat(0, &in) != 0 || ::stat("/dev/null", &null) != 0) {
        return "unknown";
    }
    char byte = 0;
    // Only a return of 0 is end of file; a read error is reported as data.
    const bool at_eof = ::read(0, &byte, 1) == 0;
    // Compares device numbers, so the null device is recognised whatever path it was opened by.
    const bool is_null = S_ISCHR(in.st_mode) && in.st_rdev == null.st_rdev;
    return std::string(is_null ? "null" : "other") + (at_eof ? " eof" : " data");
}

std::string sigpipe_disposition() {
    // The call below passes no new action, so it reads the disposition without changing it.
    struct sigaction current {};
    ::sigaction(SIGPIPE, nullptr, &current);
    if (current.sa_handler == SIG_DFL) {
        return "default";
    }
    return current.sa_handler == SIG_IGN ? "ignored" : "handled";
}

std::string listing(const fs::path& dir) {
    // Gives a missing directory its own text, distinct from the empty string of an empty one.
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
    const char* record_dir = std::getenv("SPY_RECORD_DIR");
    // Seven arguments, program name included, are needed because argv[2] and argv[6] are used
    // below.
    if (record_dir == nullptr || argc < 7) {
        return 64;
    }
    const fs::path dir = record_dir;
    std::string arguments;
    // Starts at the program path. An argument cannot contain NUL, so NUL ends each one
    // unambiguously.
    for (int i = 0; i < argc; ++i) {
        arguments.append(argv[i]).push_back('\0');
    }
    record(dir, "argv", arguments);
    record(dir, "fds", open_descriptors());
    record(dir, "stdin", standard_input());
    record(dir, "sigpipe", sigpipe_disposition());
    record(dir, "cwd", fs::current_path().native());
    record(dir, "dat_listing", listing(argv[2]));
    record(dir, "out_listing", listing(argv[6]));
    for (const char* name :
         {"client_portal.dat", "client_cell_1.dat", "client_local_English.dat"}) {
        // A DAT file that cannot be copied simply leaves no record, and the remaining ones are
        // still tried.
        std::error_code ignored;
        fs::copy_file(fs::path(argv[2]) / name, dir / name, ignored);
    }
    return 0;
}
