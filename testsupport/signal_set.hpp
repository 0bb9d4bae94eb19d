#pragma once

#include <array>
#include <cstdio>
#include <initializer_list>
#include <string>

namespace testsupport {

// A set of signals as /proc/PID/status writes it (SigBlk, SigIgn): 16 lowercase hex digits, bit
// n - 1 for signal n.
inline std::string status_signal_set(std::initializer_list<int> signals) {
    unsigned long long bits = 0;
    for (const int signal : signals) {
        bits |= 1ULL << static_cast<unsigned>(signal - 1);
    }
    std::array<char, 17> text{};
    std::snprintf(text.data(), text.size(), "%016llx", bits);
    return text.data();
}

}  // namespace testsupport
