#include "foundation/spawn.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>

extern char** environ;  // NOLINT(readability-redundant-declaration): POSIX declares it nowhere

namespace foundation {
namespace {

// Starts `program` with `rules` and, when it ran, waits for it: its exit code, or -1.
struct Started {
    StartError error;
    int exit_code = -1;
};

Started start(const char* program, std::string script, const StartRules& rules) {
    std::string name = program;
    std::string dash_c = "-c";
    char* argv[] = {name.data(), dash_c.data(), script.data(), nullptr};
    Started started;
    pid_t pid = -1;
    started.error = start_process(pid, program, argv, environ, rules);
    if (started.error.step == StartStep::none) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        started.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return started;
}

TEST(StartProcess, AFailureNamesItsStep) {
    const struct {
        const char* name;
        const char* program;
        StartRules rules;
        StartStep step;
        int error;
    } cases[] = {
        {"a stream that is no descriptor",
         "/bin/sh",
         {.streams = {-1, 1 << 20, -1}},
         StartStep::file_actions,
         EBADF},
        {"a program that is not there", "/nonexistent/sh", {}, StartStep::exec, ENOENT},
        {"a bare name without the PATH look-up", "sh", {}, StartStep::exec, ENOENT},
        {"a bare name looked up on PATH", "sh", {.search_path = true}, StartStep::none, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Started started = start(c.program, "exit 0", c.rules);
        EXPECT_EQ(started.error.step, c.step);
        EXPECT_EQ(started.error.error, c.error);
    }
}

TEST(StartProcess, StreamsLeftAtMinusOneAreDevNull) {
    // Reading gives end of file at once, and writing succeeds: both are /dev/null.
    const Started started = start("/bin/sh",
                                  "test \"$(readlink /proc/self/fd/0)\" = /dev/null && "
                                  "test \"$(readlink /proc/self/fd/2)\" = /dev/null && "
                                  "read -r line; test $? -ne 0 && echo written",
                                  {.streams = {-1, -1, -1}});
    EXPECT_EQ(started.error.step, StartStep::none);
    EXPECT_EQ(started.exit_code, 0);
}

}  // namespace
}  // namespace foundation
