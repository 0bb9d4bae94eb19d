/*
 * Finds reported processes by the file names in a directory and looks each pid up in /proc before
 * naming or killing it. Nothing is cached: every query lists the directory afresh, which is what
 * lets the waiting loop see new reports. A file only says that a process once reported, so
 * liveness is decided separately.
 */
#include "tests/faults/tool_pids.hpp"

#include <csignal>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string_view>
#include <system_error>
#include <thread>

namespace faults {

namespace fs = std::filesystem;

std::vector<pid_t> ToolPids::of(const std::string& role) const {
    std::vector<pid_t> pids;
    const std::string prefix = role + "-";
    std::error_code ec;
    // A directory that cannot be opened yields an empty range here, hence no pids, not an
    // exception.
    for (const auto& entry : fs::directory_iterator(dir_, ec)) {
        const std::string name = entry.path().filename().native();
        if (name.starts_with(prefix)) {
            pids.push_back(static_cast<pid_t>(std::stol(name.substr(prefix.size()))));
        }
    }
    return pids;
}

bool ToolPids::wait_for(const std::string& role, std::size_t count,
                        std::chrono::milliseconds limit) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    // Counting comes before the deadline check, so even a zero limit gets one look.
    while (of(role).size() < count) {
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::string ToolPids::running(const std::string& role) const {
    std::string names;
    for (const pid_t pid : of(role)) {
        if (fault_tool_running(pid)) {
            names += role + "-" + std::to_string(pid) + "\n";
        }
    }
    return names;
}

void ToolPids::kill_all(const std::string& role) const {
    for (const pid_t pid : of(role)) {
        if (fault_tool_running(pid)) {
            ::kill(pid, SIGKILL);
        }
    }
}

bool fault_tool_running(pid_t pid) {
    // /proc/<pid>/stat: "pid (comm) state ...". A pid that has gone, or that now names another
    // program, or a zombie, is no running fault tool.
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::size_t open = stat.find('(');
    // The name may itself contain ')', so the last one ends it. In "12 (fault_tool) S" the
    // parentheses are at 3 and 14 and the state at 16.
    const std::size_t close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 2 >= stat.size()) {
        return false;
    }
    const std::string_view comm = std::string_view(stat).substr(open + 1, close - open - 1);
    return comm == "fault_tool" && stat[close + 2] != 'Z';
}

}  // namespace faults
