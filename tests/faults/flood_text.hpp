#pragma once

#include <cstddef>
#include <string>

namespace faults {

// Deterministic stream contents for the flooding tool: numbered 16-byte lines, each starting
// with `tag`, so a lost, doubled or reordered piece shows in a comparison of the whole text.
inline std::string flood_text(char tag, std::size_t bytes) {
    constexpr std::size_t line_length = 16;
    std::string text;
    text.reserve(bytes + line_length);
    std::string line(line_length, '0');
    line.front() = tag;
    line.back() = '\n';
    for (std::size_t number = 0; text.size() < bytes; ++number) {
        std::size_t rest = number;
        for (std::size_t digit = line_length - 2; digit > 0; --digit) {
            line[digit] = static_cast<char>('0' + rest % 10);
            rest /= 10;
        }
        text += line;
    }
    text.resize(bytes);
    return text;
}

// How much each stream of the flooding cases carries: many pipe capacities.
inline constexpr std::size_t flood_bytes = std::size_t{8} * 1024 * 1024;
// Written alternately to the two streams, so neither is ever idle for long.
inline constexpr std::size_t flood_chunk = std::size_t{48} * 1024;
// What the tool killed mid-output writes to its standard output before the partial tail.
inline constexpr std::size_t killed_output_bytes = std::size_t{2} * 1024 * 1024;
inline constexpr const char* killed_output_tail = "partial";

// The tool that closes its standard output first writes this there, and then this much to its
// standard error: several pipe capacities.
inline constexpr const char* before_close_line = "stdout before close\n";
inline constexpr std::size_t after_close_bytes = std::size_t{256} * 1024;
// Where the tool that writes without end stops, far past any output limit a test sets: a suite
// whose limit fails is caught by its memory, not left to take the machine's.
inline constexpr std::size_t runaway_cap_bytes = std::size_t{128} * 1024 * 1024;

inline constexpr const char* rejection_line =
    "error: client_portal.dat: record 0x01FF0001 is modder-allocated\n";

}  // namespace faults
