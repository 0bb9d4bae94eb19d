#pragma once

// Running the built bake tool as a child process, and the scratch directories its tests use.

#include <sys/resource.h>
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace terrakiln::testing {

struct ToolRun {
    int exit_code = -1;  // -1 unless the tool exited normally
    int signal = 0;      // the signal that ended it, if one did
    std::string out;
    std::string err;
};

struct RunLimits {
    // RLIMIT_FSIZE for the child, with SIGXFSZ ignored so that an oversized write fails with
    // EFBIG instead of killing it: a full disk, seen from the tool.
    std::optional<rlim_t> file_size;
};

// The tool's command line: its path, then `args`. Kept alive while argv_of's pointers are used.
std::vector<std::string> tool_command(const std::vector<std::string>& args);
// The null-terminated argument vector for execv over `command`.
std::vector<char*> argv_of(std::vector<std::string>& command);

// Runs the tool built alongside the tests with `args`, standard input from /dev/null.
ToolRun run_tool(const std::vector<std::string>& args, const RunLimits& limits = {});

// The tool running as a child, stdin from /dev/null, both output streams into one file. Killed
// and reaped if the owner goes away first.
class RunningTool {
  public:
    RunningTool(const std::vector<std::string>& args, const std::filesystem::path& log);
    RunningTool(const RunningTool&) = delete;
    RunningTool& operator=(const RunningTool&) = delete;
    ~RunningTool();

    // Until reaped, the pid stays ours, so a child that has just exited only ignores this.
    void kill_now() const;
    // The raw wait status.
    int wait();

  private:
    pid_t pid_ = -1;
};

// A fresh directory, removed with everything in it when the owner goes away.
class TempDir {
  public:
    TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// Names in a directory, sorted; empty when it does not exist.
std::vector<std::string> list_dir(const std::filesystem::path& dir);
std::string read_text(const std::filesystem::path& path);
void write_text(const std::filesystem::path& path, const std::string& text);
// Splits on '\n'; a final line feed ends the last line rather than starting an empty one.
std::vector<std::string> lines_of(const std::string& text);

// Every file in a directory with its contents, to show that a refused run changed nothing.
using Snapshot = std::map<std::string, std::string>;
Snapshot snapshot(const std::filesystem::path& dir);

// The file's digest as coreutils' sha256sum computes it, independently of the tool's OpenSSL.
std::string sha256sum(const std::filesystem::path& path);

}  // namespace terrakiln::testing
