#pragma once

#include <span>
#include <string>
#include <string_view>

#include "terrakiln/src/bake_options.hpp"
#include "terrakiln/src/result.hpp"

namespace terrakiln {

// The first argument that makes the command a check of an earlier bake instead of a bake.
inline constexpr const char* kVerifyCommand = "verify";

struct CliRequest {
    // kVerify uses the options' dat_dir and out_dir only.
    enum class Kind { kBake, kVerify, kHelp, kVersion };
    Kind kind = Kind::kBake;
    BakeOptions options;
};

// Reads the arguments after the program name. An error explains why the command line is refused.
Result<CliRequest> parse_command_line(std::span<const std::string_view> args);

// Reads a landblock list: comma-separated `0xXXYY` ids (hex digits of either case) or "all".
Result<LandblockSelection> parse_landblock_list(std::string_view text);

// The --help text, exit statuses included.
std::string usage_text();

}  // namespace terrakiln
