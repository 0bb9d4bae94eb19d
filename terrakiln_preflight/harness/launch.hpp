#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <span>
#include <string>

#include "terrakiln_preflight/harness/captured_run.hpp"

namespace terrakiln_preflight {

// How long the pipes may stay open once the tool itself has exited: long enough for a helper it
// started to finish writing, short enough that one that never lets go is found out quickly.
inline constexpr std::chrono::milliseconds holder_grace{std::chrono::seconds(3)};

struct RunBounds {
    // The whole run, from the start to the exit; zero means no limit.
    std::chrono::seconds limit{0};
    std::chrono::milliseconds holder_grace = terrakiln_preflight::holder_grace;
    // Bytes each stream may carry; zero means no limit.
    std::size_t output_limit = 0;
    // Non-empty: the child runs in the sandbox (harness/sandbox.hpp), writing only beneath this
    // directory, its workspace.
    std::filesystem::path sandbox_workspace{};
};

// Runs `program` by its path (never looked up on PATH) with argument 0 set to that same path
// and `args` as arguments 1 to n, passed as raw bytes. With a `launcher`, the launcher's first
// word is started instead (by its path, or looked up on PATH when it has no slash) with the
// argument vector LAUNCHER... PROGRAM ARGS...; everything else is the same, and messages still
// name `program`. The child inherits the environment and working directory, reads "/dev/null"
// as standard input, has no other descriptor than its three standard ones, and starts with an
// empty signal mask and SIGPIPE at its default disposition; its standard output and
// standard error go to two pipes, drained together until both reach end of file (so anything
// the child handed them to has finished writing too). Then the child is reaped and each stream
// is decoded on its own as lossy UTF-8, on the calling thread.
//
// The test stops, with the child killed and reaped before the failure leaves this function,
// and, where a limit ends the run, every process descended from it killed too (see
// end_process_tree):
// - with "spawn terrakiln: <program>: <error>" if the child cannot be started or waited for ("spawn
//   launcher <first word>: <error>" if it is the launcher that cannot be started), and with
//   "read terrakiln output: <error>" if reading a pipe fails;
// - with "sandbox unavailable: <why>; the tool was not run" when the run is to be sandboxed
//   (`bounds.sandbox_workspace`) and the sandbox cannot be built or put on the child: the kernel
//   has no Landlock, say;
// - with testrun::interrupted_message() once the run is cancelled (a cancelled run starts no
//   tool); only the child is killed then, and what it started is left to the suite's leftover
//   reaper, which ends it before the suite exits and counts it in its report;
// - when the run takes longer than `bounds.limit`, with a message naming the program, the limit
//   and the output so far;
// - when a stream carries more than `bounds.output_limit` bytes, with the child killed and
//   reaped and the pipes closed, with a message naming the program, the stream and the limit;
// - when the pipes are still open `bounds.holder_grace` after the child has exited, with a
//   message saying so and the output so far. The process holding them is not the child and is
//   left alone; its writes fail once the pipes are closed here.
// The last three quote each stream as quote_output() does: whole when short, otherwise its
// start and end with the count of bytes left out.
CapturedRun run_tool(const std::filesystem::path& program, std::span<const std::string> args,
                     const RunBounds& bounds = {}, std::span<const std::string> launcher = {});

}  // namespace terrakiln_preflight
