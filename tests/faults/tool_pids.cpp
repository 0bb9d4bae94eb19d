/*
 * Lists the pid files afresh on each call, and looks a pid up among the live processes before
 * naming or killing it, since a file can outlast its process. Waiting counts files alone, so a
 * process that reported and has already ended still counts.
 */
#include "tests/faults/tool_pids.hpp"

#include <csignal>

#include <cerrno>
#include <optional>
#include <system_error>
#include <thread>

#include "foundation/proc_stat.hpp"

namespace faults {

namespace fs = std::filesystem;

std::vector<pid_t> ToolPids::of(const std::string& role) const {
    std::vector<pid_t> pids;
    const std::string prefix = role + "-";
    std::error_code ec;
    // With `ec`, a directory that cannot be opened yields no pids instead of an exception.
    for (const auto& entry : fs::directory_iterator(dir_, ec)) {
        const std::string name = entry.path().filename().native();
        if (name.starts_with(prefix)) {
            // For role "tool" the name "tool-123" gives 123; std::stol throws when no number
            // follows the prefix.
            pids.push_back(static_cast<pid_t>(std::stol(name.substr(prefix.size()))));
        }
    }
    return pids;
}

bool ToolPids::wait_for(const std::string& role, std::size_t count,
                        std::chrono::milliseconds limit) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (of(role).size() < count) {
        // Tested only after the count, so even a zero limit gets one look at the directory.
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
    // A pid that has gone, or that now names another program, or a zombie, is no running fault
    // tool.
    const std::optional<foundation::ProcStat> stat = foundation::read_proc_stat(pid);
    return stat && stat->comm == "fault_tool" && stat->state != 'Z';
}

}  // namespace faults
