#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "terrakiln/src/result.hpp"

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

// Reads a sidecar back: exactly the text render_sidecar writes for what it returns. The error
// names the first line that is not as this tool writes it.
Result<Provenance> parse_sidecar(std::string_view text);

}  // namespace terrakiln
