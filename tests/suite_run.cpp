/*
 * Starts a program as a child process, collects its standard output and standard error through one
 * pipe, then reaps it and returns the text with the exit code. The parent drops its own write end
 * before reading, or end of file would never come. It drains the pipe before waiting, because a
 * child blocked on a full pipe could not exit.
 */
#include "suite_run.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <stdexcept>

extern char** environ;  // NOLINT(readability-redundant-declaration): POSIX declares it nowhere

namespace judgement {

SuiteRun run_suite(const std::filesystem::path& program, const std::vector<std::string>& args,
                   const std::vector<std::pair<std::string, std::string>>& extra_env) {
    std::vector<std::string> env_storage;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        env_storage.emplace_back(*entry);
    }
    for (const auto& [name, value] : extra_env) {
        env_storage.push_back(name + "=" + value);
    }
    // These pointers refer into env_storage, so it must be complete first: a later push_back could
    // reallocate and leave them dangling.
    std::vector<char*> envp;
    envp.reserve(env_storage.size() + 1);
    for (std::string& entry : env_storage) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);

    // The program path becomes argv[0], so args {"-v"} yield {program, "-v", nullptr}.
    std::vector<std::string> arg_storage{program.native()};
    arg_storage.insert(arg_storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    argv.reserve(arg_storage.size() + 1);
    for (std::string& arg : arg_storage) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    std::array<int, 2> pipe_fds{};
    // Close-on-exec covers both original descriptors; the dup2 copies at 1 and 2 lack the flag and
    // survive the exec.
    if (::pipe2(pipe_fds.data(), O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe2 failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
    // The suite starts with the three standard streams only, whatever this process inherited,
    // so what its tool inherits is the suite's doing alone.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = 0;
    const int spawned =
        ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (spawned != 0) {
        ::close(pipe_fds[0]);
        throw std::runtime_error("cannot start " + program.native());
    }
    SuiteRun run;
    std::array<char, 65536> chunk{};
    for (;;) {
        const ssize_t got = ::read(pipe_fds[0], chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // Zero means every write end is closed, including copies held by the child's descendants.
        if (got <= 0) {
            break;
        }
        run.output.append(chunk.data(), static_cast<std::size_t>(got));
    }
    ::close(pipe_fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // An exit with 3 gives 3; death by a signal gives -1.
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

}  // namespace judgement
