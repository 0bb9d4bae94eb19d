// The bake tool's entry: command line in, exit status out; all the work is in terrakiln_core.

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <exception>
#include <iostream>
#include <string_view>
#include <vector>

#include "foundation/errno_text.hpp"
#include "terrakiln/src/bake.hpp"
#include "terrakiln/src/cli.hpp"
#include "terrakiln/src/interruption.hpp"
#include "terrakiln/src/verify.hpp"

namespace {

using terrakiln::ExitStatus;

ExitStatus run(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    auto request = terrakiln::parse_command_line(args);
    if (!request) {
        std::cerr << "terrakiln: " << request.error().message
                  << "\nTry 'terrakiln --help' for the command line.\n";
        return ExitStatus::kCommandLine;
    }
    const bool show_progress = ::isatty(STDERR_FILENO) == 1;
    switch (request.value().kind) {
        case terrakiln::CliRequest::Kind::kHelp:
            std::cout << terrakiln::usage_text();
            return ExitStatus::kBaked;
        case terrakiln::CliRequest::Kind::kVersion:
            std::cout << terrakiln::generator_id() << '\n';
            return ExitStatus::kBaked;
        case terrakiln::CliRequest::Kind::kVerify:
            return terrakiln::verify(request.value().options, std::cout, std::cerr, show_progress);
        case terrakiln::CliRequest::Kind::kBake:
            break;
    }
    // Only a bake has something to clean up before a signal may end it.
    terrakiln::install_signal_handling();
    return terrakiln::bake(request.value().options, std::cerr, show_progress);
}

// Whether everything written to `stream` reached its descriptor; the errno of the failure when
// not (0 when the stream failed earlier without one).
int flush_error(std::ostream& stream, std::FILE* file) {
    errno = 0;
    stream.flush();  // through to `file`, whose flush meets the error first
    if (!stream || std::fflush(file) != 0 || std::ferror(file) != 0) {
        return errno == 0 ? EIO : errno;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // A reader of our diagnostics that goes away must not kill a bake halfway.
    std::signal(SIGPIPE, SIG_IGN);
    ExitStatus status = ExitStatus::kFailure;
    try {
        status = run(argc, argv);
    } catch (const std::exception& error) {
        std::cerr << "terrakiln: " << error.what() << '\n';
    } catch (...) {
        std::cerr << "terrakiln: unexpected failure\n";
    }
    // Everything of the bake is cleaned up by now: a signal it deferred ends the process.
    terrakiln::end_if_interrupted();
    // Output that did not arrive is a failure the user must hear of, even after a success.
    const int out_error = flush_error(std::cout, stdout);
    if (out_error != 0) {
        std::cerr << "terrakiln: write error on standard output: "
                  << foundation::errno_text(out_error) << '\n';
    }
    const int err_error = flush_error(std::cerr, stderr);
    if ((out_error != 0 || err_error != 0) && status == ExitStatus::kBaked) {
        status = ExitStatus::kFailure;
    }
    return static_cast<int>(status);
}
