/*
 * Starts one program through foundation::start_process and, if that worked, blocks until it ends.
 */
#include "testsupport/start_and_wait.hpp"

#include <sys/wait.h>

#include <cerrno>

#include "testsupport/argv.hpp"

extern char** environ;  // NOLINT(readability-redundant-declaration): POSIX declares it nowhere

namespace testsupport {

StartedChild start_and_wait(const char* program, std::vector<std::string> args,
                            const foundation::StartRules& rules) {
    // The caller's list shifts by one: {"x"} becomes {program, "x"}.
    args.insert(args.begin(), program);
    const std::vector<char*> argv = argv_of(args);
    StartedChild started;
    pid_t pid = -1;
    started.error = foundation::start_process(pid, program, argv.data(), environ, rules);
    if (started.error.step == foundation::StartStep::none) {
        int status = 0;
        // A signal handler can interrupt the wait with EINTR; without the retry, status would
        // still be 0 and read as a normal exit with code 0.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        started.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return started;
}

}  // namespace testsupport
