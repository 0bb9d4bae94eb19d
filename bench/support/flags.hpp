#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace terrakiln_bench {

// This program's own `--name=value` flags, read from its whole command line.
class Flags {
  public:
    // Throws std::invalid_argument for an argument that is not one of `known`.
    Flags(int argc, char** argv, std::initializer_list<std::string_view> known);

    std::optional<std::string> text(std::string_view name) const;
    std::string text(std::string_view name, std::string_view fallback) const;
    // A byte count: decimal, optionally followed by K, M or G (powers of 1024).
    std::uint64_t size(std::string_view name, std::uint64_t fallback) const;

  private:
    int argc_;
    char** argv_;
};

// Parses a byte count as Flags::size does; throws std::invalid_argument when it is not one.
std::uint64_t parse_size(std::string_view text);

}  // namespace terrakiln_bench
