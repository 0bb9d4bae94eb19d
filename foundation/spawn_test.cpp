/*
 * Starts real shells through start_process and checks what comes back: the step and error of a
 * start, the exit code, and what the child's standard streams were connected to. The scripts do
 * the checking inside the child, and report through their exit status or a pipe.
 */
#include "foundation/spawn.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>

#include "foundation/unique_fd.hpp"
#include "testsupport/start_and_wait.hpp"

namespace foundation {
namespace {

using Started = testsupport::StartedChild;

// Runs `program -c script` under `rules`.
Started start(const char* program, const std::string& script, const StartRules& rules) {
    return testsupport::start_and_wait(program, {"-c", script}, rules);
}

TEST(StartProcess, AFailureNamesItsStep) {
    // 1 << 20 is 1048576, which glibc rejects with EBADF while the dup2 is being recorded,
    // provided it is not below this process's open-file limit; hence file_actions and not exec.
    // The bare "sh" without a look-up is taken as a path relative to the current directory, so the
    // test relies on no such file being there.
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

// Standard output is left out of the readlink checks because inside $(...) it is the
// substitution's pipe. The && chain makes exit code 0 mean that each part held, the final echo
// included.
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

// Descriptor 0 is a descriptor like any other: handed as a stream, it is what the child gets,
// never /dev/null. Here this process's own standard input is a pipe holding a line, and the
// child's standard output another pipe.
TEST(StartProcess, StreamsGivenAsDescriptorsAreTheChildsDescriptor0Included) {
    std::array<int, 2> input{-1, -1};
    std::array<int, 2> output{-1, -1};
    ASSERT_EQ(::pipe2(input.data(), O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(output.data(), O_CLOEXEC), 0);
    const UniqueFd input_read(input[0]);
    const UniqueFd input_write(input[1]);
    const UniqueFd output_read(output[0]);
    UniqueFd output_write(output[1]);
    ASSERT_EQ(::write(input_write.get(), "hello\n", 6), 6);
    // Kept at 3 or above, clear of the standard streams, so that this process's real input can be
    // put back after the start.
    const UniqueFd own_stdin(::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3));
    ASSERT_TRUE(own_stdin.valid());
    ASSERT_EQ(::dup2(input_read.get(), STDIN_FILENO), STDIN_FILENO);
    const Started started = start("/bin/sh", R"(read -r line; printf "got %s" "$line")",
                                  {.streams = {STDIN_FILENO, output_write.get(), -1}});
    // Restored before the expectations, so that later tests do not inherit the pipe as their
    // standard input.
    ASSERT_EQ(::dup2(own_stdin.get(), STDIN_FILENO), STDIN_FILENO);
    // While this process holds a writing end, the read below would block if the child had written
    // nothing; with it closed, the read gets end of file.
    output_write.reset();
    EXPECT_EQ(started.error.step, StartStep::none);
    EXPECT_EQ(started.exit_code, 0);
    std::array<char, 64> got{};
    const ssize_t size = ::read(output_read.get(), got.data(), got.size());
    // A failed read gives -1, which becomes an empty string and so a plain mismatch.
    EXPECT_EQ(std::string(got.data(), size > 0 ? static_cast<std::size_t>(size) : 0), "got hello");
}

}  // namespace
}  // namespace foundation
