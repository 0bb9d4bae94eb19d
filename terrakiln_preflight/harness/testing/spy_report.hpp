#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace terrakiln_preflight::testing {

// Lowercase hex of raw bytes, as the spy tool writes its arguments.
inline std::string hex(std::string_view bytes) {
    constexpr std::string_view digits = "0123456789abcdef";
    std::string out;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        out.push_back(digits[byte >> 4U]);
        out.push_back(digits[byte & 0x0FU]);
    }
    return out;
}

// The spy's stdout as it should read for this exact argument vector (argument 0 included).
inline std::string expected_spy_args(const std::vector<std::string>& argv) {
    std::string text;
    for (const std::string& arg : argv) {
        text += "arg " + hex(arg) + "\n";
    }
    return text;
}

}  // namespace terrakiln_preflight::testing
