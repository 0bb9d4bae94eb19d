#include "foundation/proc_stat.hpp"

#include <dirent.h>
#include <fcntl.h>

#include <cerrno>
#include <charconv>

#include "foundation/unique_fd.hpp"

namespace foundation {
namespace {

// A whole decimal number greater than 0, or empty.
std::optional<pid_t> pid_from(std::string_view digits) {
    if (digits.empty()) {
        return std::nullopt;
    }
    pid_t value = 0;
    const char* end = digits.data() + digits.size();
    const auto [stop, error] = std::from_chars(digits.data(), end, value);
    if (error != std::errc() || stop != end || value <= 0) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::optional<ProcStat> parse_proc_stat(std::string_view text) {
    const std::size_t open = text.find(" (");
    const std::size_t close = text.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close <= open + 1) {
        return std::nullopt;
    }
    // ") S PPID": the state is one character, the parent pid a number up to the next space.
    const std::string_view rest = text.substr(close + 1);
    if (rest.size() < 4 || rest[0] != ' ' || rest[2] != ' ') {
        return std::nullopt;
    }
    const std::string_view parent_digits = rest.substr(3, rest.find_first_of(" \n", 3) - 3);
    ProcStat stat;
    const std::optional<pid_t> pid = pid_from(text.substr(0, open));
    if (!pid) {
        return std::nullopt;
    }
    stat.pid = *pid;
    stat.comm = std::string(text.substr(open + 2, close - open - 2));
    stat.state = rest[1];
    // PID 1's parent, and that of kernel threads, is 0.
    if (parent_digits == "0") {
        stat.parent = 0;
    } else if (const std::optional<pid_t> parent = pid_from(parent_digits)) {
        stat.parent = *parent;
    } else {
        return std::nullopt;
    }
    return stat;
}

std::optional<ProcStat> read_proc_stat(pid_t pid) {
    std::string path = "/proc/";
    path += std::to_string(pid);
    path += "/stat";
    // 512 bytes hold the pid, a name of at most 64 bytes and the fields up to the parent pid.
    return parse_proc_stat(read_file_head(path, 512));
}

ReadToEnd read_proc_file(const std::string& path, std::size_t most) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        return ReadToEnd{.bytes = {}, .error = errno};
    }
    return read_to_end(fd.get(), most);
}

std::string read_file_head(const std::string& path, std::size_t most) {
    return read_proc_file(path, most).bytes;
}

std::vector<pid_t> list_pids() {
    std::vector<pid_t> pids;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) {
        return pids;
    }
    while (const dirent* entry = ::readdir(proc)) {  // NOLINT(concurrency-mt-unsafe): one walker
        if (const std::optional<pid_t> pid = pid_from(entry->d_name)) {
            pids.push_back(*pid);
        }
    }
    ::closedir(proc);
    return pids;
}

}  // namespace foundation
