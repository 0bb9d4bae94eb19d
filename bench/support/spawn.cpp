/*
 * Runs a child program and collects its output through a pipe. run_plain prepares the pipe and the
 * file actions, spawns the child, drops its own write end, reads to end of file and only then
 * waits. That order matters: a child that fills the pipe blocks until someone reads, so waiting
 * first could hang both sides.
 */
#include "support/spawn.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "frame/unique_fd.hpp"
#include "support/io.hpp"

namespace terrakiln_bench {
namespace {

using terrakiln_preflight::UniqueFd;

[[noreturn]] void fail(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

// posix_spawn_file_actions_t, owned.
class FileActions {
  public:
    FileActions() { ::posix_spawn_file_actions_init(&actions_); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    ~FileActions() { ::posix_spawn_file_actions_destroy(&actions_); }
    posix_spawn_file_actions_t* get() { return &actions_; }

  private:
    posix_spawn_file_actions_t actions_{};
};

}  // namespace

ToolRun run_plain(const std::filesystem::path& program, const std::vector<std::string>& args) {
    int fds[2] = {-1, -1};
    // Close-on-exec keeps the original pipe descriptors out of the child; the dup2 copies on its
    // standard output and error survive the exec.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        fail(errno, "pipe");
    }
    UniqueFd read_end(fds[0]);
    UniqueFd write_end(fds[1]);

    FileActions actions;
    ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(actions.get(), write_end.get(), STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2(actions.get(), write_end.get(), STDERR_FILENO);

    std::vector<char*> argv;
    // These pointers borrow from program and args, which outlive the spawn call; the list has to
    // end in a null pointer.
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn returns its error number rather than setting errno.
    if (const int error =
            ::posix_spawn(&pid, program.c_str(), actions.get(), nullptr, argv.data(), environ);
        error != 0) {
        fail(error, "spawn " + program.string());
    }
    // The pipe reaches end of file only when every write end is closed, so keeping this one would
    // make read_to_end wait forever.
    write_end.reset();

    ToolRun run;
    run.output = read_to_end(read_end.get());
    while (::waitpid(pid, &run.status, 0) < 0) {
        if (errno != EINTR) {
            fail(errno, "wait for " + program.string());
        }
    }
    return run;
}

}  // namespace terrakiln_bench
