/*
 * Builds deterministic inputs of an exact byte length. The two text builders append whole lines or
 * words while they fit and let padded fill the remainder with spaces, while random_bytes fills its
 * buffer directly. The generators are seeded with constants, so repeated calls give the same
 * bytes.
 */
#include "bench/support/texts.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <string_view>

namespace terrakiln_bench {
namespace {

// Pads with ASCII to exactly `size`; `text` never exceeds it.
std::string padded(std::string text, std::size_t size) {
    // The subtraction is unsigned: a text longer than size would wrap to a huge count.
    text.append(size - text.size(), ' ');
    return text;
}

}  // namespace

std::string ascii_text(std::size_t size) {
    constexpr std::string_view line =
        "terrakiln baked landblock 0xA9B4 with 81 vertices, region ok\n";
    std::string text;
    text.reserve(size);
    // A line is 61 bytes, so size 100 takes one line and 39 spaces.
    while (text.size() + line.size() <= size) {
        text.append(line);
    }
    return padded(std::move(text), size);
}

std::string mixed_text(std::size_t size) {
    constexpr std::array<std::string_view, 12> words{"landblock", "vertex", "height", "région",
                                                     "Überfahrt", "niño",   "地形",   "高さ",
                                                     "→",         "€",      "🏔",   "🗺️"};
    std::mt19937 pick(20240611U);
    std::uniform_int_distribution<std::size_t> which(0, words.size() - 1);
    std::string text;
    text.reserve(size);
    for (std::size_t n = 0;; ++n) {
        const std::string_view word = words[which(pick)];
        // The 1 is the separator. Stopping before a word that does not fit keeps a multi-byte
        // character from being cut.
        if (text.size() + word.size() + 1 > size) {
            break;
        }
        text.append(word);
        text.push_back(n % 12 == 11 ? '\n' : ' ');
    }
    return padded(std::move(text), size);
}

std::string random_bytes(std::size_t size) {
    std::mt19937_64 bits(0x7e77a41aU);
    std::string bytes(size, '\0');
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        const std::uint64_t word = bits();
        std::copy_n(reinterpret_cast<const char*>(&word), 8,
                    bytes.begin() + static_cast<std::ptrdiff_t>(i));
    }
    // The last size % 8 bytes take one draw each: size 11 uses one full word and three single
    // draws.
    for (; i < size; ++i) {
        bytes[i] = static_cast<char>(bits());
    }
    return bytes;
}

}  // namespace terrakiln_bench
