#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace terrakiln {

inline constexpr const char* kModeAceCompat = "ace-compat";

// The landblocks asked for: every landblock record of the cell archive, or the listed ids
// (ascending, each once).
struct LandblockSelection {
    bool all = false;
    std::vector<std::uint16_t> ids;
};

struct BakeOptions {
    std::filesystem::path dat_dir;
    LandblockSelection landblocks;
    std::filesystem::path out_dir;
    std::string mode = kModeAceCompat;
};

// "terrakiln-cli/<version>"
std::string generator_id();

}  // namespace terrakiln
