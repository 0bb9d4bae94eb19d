#pragma once

#include <cstddef>
#include <string>

namespace terrakiln_bench {

// Inputs for the decoding rows, each exactly `size` bytes and the same on every run.

// Printable ASCII in lines.
std::string ascii_text(std::size_t size);

// Valid UTF-8 of every length: mostly ASCII words, with Latin accents (2 bytes), CJK and
// symbols (3 bytes) and emoji (4 bytes) mixed in, about a third of the bytes outside ASCII.
std::string mixed_text(std::size_t size);

// Uniformly random bytes: almost every non-ASCII byte starts an ill-formed sequence.
std::string random_bytes(std::size_t size);

}  // namespace terrakiln_bench
