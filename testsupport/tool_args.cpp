/*
 * Splits argument handling in two: read_tool_args only records what it found, and
 * answer_help_or_refusal turns that record into output and an exit status.
 */
#include "testsupport/tool_args.hpp"

#include <iostream>
#include <string_view>

namespace testsupport {

ToolArgs read_tool_args(int argc, char** argv, std::size_t least, std::size_t most) {
    ToolArgs read;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (options && arg == "--") {
            // Only the first "--" is dropped; a later one is kept as a positional argument.
            options = false;
        } else if (options && (arg == "--help" || arg == "-h")) {
            read.help = true;
            // Returning here skips the count check, so help needs no positional arguments.
            return read;
        } else if (options && arg.size() > 1 && arg.starts_with('-')) {
            // A directory named like an option is far more often a typo; `--` lets one through.
            read.refusal = "unknown option '" + std::string(arg) + "'";
            return read;
        } else {
            // A lone "-" also lands here.
            read.positional.emplace_back(arg);
        }
    }
    if (read.positional.size() < least) {
        read.refusal = "missing arguments";
    } else if (read.positional.size() > most) {
        // Index `most` is the first surplus argument: with most = 2 and three given,
        // positional[2].
        read.refusal = "unexpected argument '" + read.positional[most] + "'";
    }
    return read;
}

std::optional<int> answer_help_or_refusal(const ToolArgs& args, const char* program,
                                          const char* usage) {
    if (args.help) {
        std::cout << usage;
        // The flush makes a failed write show up in the status.
        return std::cout.flush() ? 0 : 1;
    }
    if (args.refusal) {
        std::cerr << program << ": " << *args.refusal << '\n' << usage;
        return 2;
    }
    return std::nullopt;
}

}  // namespace testsupport
