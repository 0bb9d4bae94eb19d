#include "testsupport/tool_args.hpp"

#include <string_view>

namespace testsupport {

ToolArgs read_tool_args(int argc, char** argv, std::size_t least, std::size_t most) {
    ToolArgs read;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (options && arg == "--") {
            options = false;
        } else if (options && (arg == "--help" || arg == "-h")) {
            read.help = true;
            return read;
        } else if (options && arg.size() > 1 && arg.starts_with('-')) {
            // A directory named like an option is far more often a typo; `--` lets one through.
            read.refusal = "unknown option '" + std::string(arg) + "'";
            return read;
        } else {
            read.positional.emplace_back(arg);
        }
    }
    if (read.positional.size() < least) {
        read.refusal = "missing arguments";
    } else if (read.positional.size() > most) {
        read.refusal = "unexpected argument '" + read.positional[most] + "'";
    }
    return read;
}

}  // namespace testsupport
