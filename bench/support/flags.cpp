/*
 * Turns `--name=value` arguments into strings and byte counts. The constructor refuses an argument
 * that matches none of the known names and keeps only argc and argv, so a look-up scans the
 * arguments again through value_of, and argv has to outlive the object. Flags::size goes through
 * text to parse_size, which throws on malformed input; an absent flag gives the caller's fallback
 * instead.
 */
#include "bench/support/flags.hpp"

#include <algorithm>
#include <charconv>
#include <stdexcept>

namespace terrakiln_bench {
namespace {

// The value of `--name=value` when `arg` is that flag.
std::optional<std::string_view> value_of(std::string_view arg, std::string_view name) {
    if (!arg.starts_with("--") || !arg.substr(2).starts_with(name)) {
        return std::nullopt;
    }
    // So far the name matched only as a prefix. The '=' test below tells `--size=4` from
    // `--sizes=4`, whose rest is "s=4".
    const std::string_view rest = arg.substr(2 + name.size());
    if (!rest.starts_with('=')) {
        return std::nullopt;
    }
    return rest.substr(1);
}

}  // namespace

Flags::Flags(int argc, char** argv, std::initializer_list<std::string_view> known)
    : argc_(argc), argv_(argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool recognised = std::any_of(known.begin(), known.end(), [&](std::string_view name) {
            return value_of(arg, name).has_value();
        });
        if (!recognised) {
            throw std::invalid_argument("unknown argument '" + std::string(arg) + "'");
        }
    }
}

std::optional<std::string> Flags::text(std::string_view name) const {
    std::optional<std::string> found;
    for (int i = 1; i < argc_; ++i) {
        if (auto value = value_of(argv_[i], name)) {
            found = std::string(*value);  // the last one wins, as on most command lines
        }
    }
    return found;
}

std::string Flags::text(std::string_view name, std::string_view fallback) const {
    // `--name=` gives an empty string, which counts as a value, so the fallback serves only an
    // absent flag.
    return text(name).value_or(std::string(fallback));
}

std::uint64_t Flags::size(std::string_view name, std::uint64_t fallback) const {
    const auto value = text(name);
    return value ? parse_size(*value) : fallback;
}

std::uint64_t parse_size(std::string_view text) {
    std::uint64_t number = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, number);
    // For an unsigned type from_chars takes no sign and no leading space. Empty text and a number
    // beyond 64 bits set the error too.
    if (error != std::errc() || stop == text.data()) {
        throw std::invalid_argument("not a byte count: '" + std::string(text) + "'");
    }
    const std::string_view suffix(stop, static_cast<std::size_t>(end - stop));
    unsigned shift = 0;
    if (suffix == "K") {
        shift = 10;
    } else if (suffix == "M") {
        shift = 20;
    } else if (suffix == "G") {
        shift = 30;
    } else if (!suffix.empty()) {
        throw std::invalid_argument("not a byte count: '" + std::string(text) + "'");
    }
    // Tested before the shift, which would drop high bits silently: with G the largest number is
    // 2^34 - 1. "4K" passes and becomes 4 << 10 = 4096.
    if (shift != 0 && number > (UINT64_MAX >> shift)) {
        throw std::invalid_argument("byte count too large: '" + std::string(text) + "'");
    }
    return number << shift;
}

}  // namespace terrakiln_bench
