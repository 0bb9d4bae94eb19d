#pragma once

#include <filesystem>
#include <span>
#include <string>

#include "harness/captured_run.hpp"

namespace terrakiln_preflight {

// Runs `program` by its path (never looked up on PATH) with argument 0 set to that same path
// and `args` as arguments 1 to n, passed as raw bytes. The child inherits the environment and
// working directory, reads "/dev/null" as standard input and starts with SIGPIPE at its default
// disposition; its standard output and standard error go to two pipes, drained together until
// both reach end of file (so anything the child handed them to has finished writing too). Then
// the child is reaped and each stream is decoded on its own as lossy UTF-8.
//
// Stops the running test with "spawn terrakiln: <error>" if the child cannot be started or
// waited for, and with "read terrakiln output: <error>" if reading a pipe fails; in that case the
// child is killed and reaped before the failure leaves this function.
CapturedRun run_tool(const std::filesystem::path& program, std::span<const std::string> args);

}  // namespace terrakiln_preflight
