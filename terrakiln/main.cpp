// The bake tool's entry: command line in, exit status out; all the work is in terrakiln_core.

#include <unistd.h>

#include <csignal>
#include <exception>
#include <iostream>
#include <string_view>
#include <vector>

#include "terrakiln/src/bake.hpp"
#include "terrakiln/src/cli.hpp"
#include "terrakiln/src/interruption.hpp"

int main(int argc, char** argv) {
    using terrakiln::ExitStatus;
    // A reader of our diagnostics that goes away must not kill a bake halfway.
    std::signal(SIGPIPE, SIG_IGN);
    terrakiln::install_signal_handling();
    try {
        const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
        auto request = terrakiln::parse_command_line(args);
        if (!request) {
            std::cerr << "terrakiln: " << request.error().message
                      << "\nTry 'terrakiln --help' for the command line.\n";
            return static_cast<int>(ExitStatus::kCommandLine);
        }
        switch (request.value().kind) {
            case terrakiln::CliRequest::Kind::kHelp:
                std::cout << terrakiln::usage_text();
                return std::cout.flush() ? 0 : static_cast<int>(ExitStatus::kFailure);
            case terrakiln::CliRequest::Kind::kVersion:
                std::cout << terrakiln::generator_id() << '\n';
                return std::cout.flush() ? 0 : static_cast<int>(ExitStatus::kFailure);
            case terrakiln::CliRequest::Kind::kBake:
                break;
        }
        const ExitStatus baked =
            terrakiln::bake(request.value().options, std::cerr, ::isatty(STDERR_FILENO) == 1);
        // Everything of the bake is cleaned up by now: a signal it deferred ends the process.
        terrakiln::end_if_interrupted();
        return static_cast<int>(baked);
    } catch (const std::exception& error) {
        std::cerr << "terrakiln: " << error.what() << '\n';
    } catch (...) {
        std::cerr << "terrakiln: unexpected failure\n";
    }
    terrakiln::end_if_interrupted();
    return static_cast<int>(ExitStatus::kFailure);
}
