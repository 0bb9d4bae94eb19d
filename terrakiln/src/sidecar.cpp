#include "terrakiln/src/sidecar.hpp"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <optional>
#include <variant>

#include "terrakiln/src/bytes.hpp"
#include "terrakiln/src/quote.hpp"

namespace terrakiln {

std::string render_sidecar(const Provenance& provenance) {
    std::string out;
    for (const InputDigest& input : provenance.inputs) {
        out += input.file_name + '\t' + input.sha256_hex + '\n';
    }
    out += "region-did\t" + hex_id(provenance.region_id) + '\n';
    out += "bake-mode\t" + provenance.mode + '\n';
    out += "generator\t" + provenance.generator + '\n';
    out += "landblocks\t";
    for (std::size_t i = 0; i < provenance.landblocks.size(); ++i) {
        if (i != 0) {
            out += ',';
        }
        out += hex_landblock(provenance.landblocks[i]);
    }
    out += '\n';
    return out;
}

namespace {

// The value of a "key<TAB>value" line; `key` empty takes any key (an input's file name), given back
// through `key_out`.
std::optional<std::string_view> value_of(std::string_view line, std::string_view key,
                                         std::string* key_out = nullptr) {
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos || (!key.empty() && line.substr(0, tab) != key)) {
        return std::nullopt;
    }
    if (key_out != nullptr) {
        *key_out = std::string(line.substr(0, tab));
    }
    return line.substr(tab + 1);
}

template <class T>
std::optional<T> hex_value(std::string_view text) {
    T value = 0;
    if (!text.starts_with("0x")) {
        return std::nullopt;
    }
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data() + 2, end, value, 16);
    if (error != std::errc() || stop != end) {
        return std::nullopt;
    }
    return value;
}

constexpr std::size_t kSidecarLines = 7;

// The entries of the lines, or the index of the first line that is not one (the count of lines
// when one is missing).
std::variant<Provenance, std::size_t> read_lines(const std::vector<std::string_view>& lines) {
    Provenance read;
    for (std::size_t i = 0; i < read.inputs.size(); ++i) {
        auto digest =
            i < lines.size() ? value_of(lines[i], {}, &read.inputs[i].file_name) : std::nullopt;
        if (!digest) {
            return i;
        }
        read.inputs[i].sha256_hex = std::string(*digest);
    }
    const auto line = [&lines](std::size_t i, std::string_view key) {
        return i < lines.size() ? value_of(lines[i], key) : std::nullopt;
    };
    const auto region = line(3, "region-did");
    const auto region_id = region ? hex_value<std::uint32_t>(*region) : std::nullopt;
    if (!region_id) {
        return std::size_t{3};
    }
    read.region_id = *region_id;
    const auto mode = line(4, "bake-mode");
    if (!mode) {
        return std::size_t{4};
    }
    read.mode = std::string(*mode);
    const auto generator = line(5, "generator");
    if (!generator) {
        return std::size_t{5};
    }
    read.generator = std::string(*generator);
    const auto landblocks = line(6, "landblocks");
    if (!landblocks) {
        return std::size_t{6};
    }
    for (std::size_t start = 0; start < landblocks->size();) {
        const std::size_t comma = std::min(landblocks->find(',', start), landblocks->size());
        const auto landblock = hex_value<std::uint16_t>(landblocks->substr(start, comma - start));
        if (!landblock) {
            return std::size_t{6};
        }
        if (!read.landblocks.empty() && *landblock <= read.landblocks.back()) {
            return std::size_t{6};  // ascending, each once, as a bake lists them
        }
        read.landblocks.push_back(*landblock);
        start = comma + 1;
    }
    if (lines.size() > kSidecarLines) {
        return kSidecarLines;
    }
    return read;
}

}  // namespace

Result<Provenance> parse_sidecar(std::string_view text) {
    std::vector<std::string_view> lines;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (!text.empty() && text.back() != '\n') {
        return Error{"its last line does not end in a line feed"};
    }
    auto read = read_lines(lines);
    std::size_t bad = 0;
    if (auto* entries = std::get_if<Provenance>(&read)) {
        // The one spelling render_sidecar gives is the only one accepted: the ids in their
        // spelling, no stray bytes.
        const std::string expected = render_sidecar(*entries);
        if (expected == text) {
            return std::move(*entries);
        }
        std::size_t at = 0;
        while (at < text.size() && at < expected.size() && text[at] == expected[at]) {
            bad += text[at] == '\n' ? 1 : 0;
            ++at;
        }
    } else {
        bad = std::get<std::size_t>(read);
    }
    if (bad >= lines.size()) {
        return Error{"it ends after line " + std::to_string(lines.size()) + " of " +
                     std::to_string(kSidecarLines)};
    }
    return Error{"line " + std::to_string(bad + 1) + ", " + quote_text(lines[bad]) +
                 ", is not as terrakiln writes it"};
}

}  // namespace terrakiln
