#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace faults {

// The processes the fault tool reports through FAULT_TOOL_PID_DIR: a file "<role>-<pid>" for
// each, role "tool" for the tool itself and "holder" for a process it leaves behind.
class ToolPids {
  public:
    explicit ToolPids(std::filesystem::path dir) : dir_(std::move(dir)) {}

    // The pids of one role, as reported so far.
    std::vector<pid_t> of(const std::string& role) const;

    // Waits until `count` processes of `role` have reported; false when `limit` passes first.
    bool wait_for(const std::string& role, std::size_t count,
                  std::chrono::milliseconds limit) const;

    // "role-pid" of every reported process of `role` that is still running, one per line.
    std::string running(const std::string& role) const;

    // Kills whatever of `role` is still running: a process the suite is not meant to end, which
    // must not outlive the test either.
    void kill_all(const std::string& role) const;

  private:
    std::filesystem::path dir_;
};

// True while `pid` is a running (not zombie) fault tool process.
bool fault_tool_running(pid_t pid);

}  // namespace faults
