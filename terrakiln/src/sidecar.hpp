#pragma once

#include <array>
#include <cstddef>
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
    // The SHA-256 of each landblock's scenery file, in the order of `landblocks`; empty in a
    // sidecar written before the sidecar vouched for the scenery files' contents.
    std::vector<std::string> scenery_sha256;

    // Whether the sidecar vouches for the scenery files' contents, not only their names.
    bool vouches_for_contents() const { return scenery_sha256.size() == landblocks.size(); }
};

// The lines before the scenery files' digests, all a sidecar of an earlier version has.
inline constexpr std::size_t kSidecarEntryLines = 7;

// One "name\tvalue" line per entry: the three inputs' digests, "region-did", "bake-mode",
// "generator", then "landblocks" with the baked ids comma-separated. Then one line per scenery
// file, its digest, two spaces and its name, as sha256sum(1) writes and checks them (it passes
// over the seven entry lines as improperly formatted).
std::string render_sidecar(const Provenance& provenance);

// Reads a sidecar back: exactly the text render_sidecar writes for what it returns, with or
// without the scenery files' digests. The error names the first line that is not as this tool
// writes it, by its number and what it should be.
Result<Provenance> parse_sidecar(std::string_view text);

}  // namespace terrakiln
