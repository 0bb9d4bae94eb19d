#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace terrakiln {

inline constexpr const char* kSidecarName = "bake-source.sha256";

struct InputDigest {
    std::string file_name;
    std::string sha256_hex;
};

// What the sidecar records of one bake.
struct Provenance {
    std::array<InputDigest, 3> inputs;  // portal, cell, local
    std::uint32_t region_id = 0;
    std::string mode;
    std::string generator;
    std::vector<std::uint16_t> landblocks;  // ascending
};

// One "name\tvalue" line per entry: the three inputs' digests, "region-did", "bake-mode",
// "generator", then "landblocks" with the baked ids comma-separated.
std::string render_sidecar(const Provenance& provenance);

}  // namespace terrakiln
