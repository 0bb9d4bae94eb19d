#include "foundation/spawn.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "testsupport/start_and_wait.hpp"

namespace foundation {
namespace {

using Started = testsupport::StartedChild;

// Runs `program -c script` under `rules`.
Started start(const char* program, const std::string& script, const StartRules& rules) {
    return testsupport::start_and_wait(program, {"-c", script}, rules);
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
