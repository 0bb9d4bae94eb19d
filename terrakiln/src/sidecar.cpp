#include "terrakiln/src/sidecar.hpp"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <optional>
#include <variant>

#include "terrakiln/src/bytes.hpp"
#include "terrakiln/src/quote.hpp"
#include "terrakiln/src/scenery.hpp"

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
    for (std::size_t i = 0; i < provenance.scenery_sha256.size(); ++i) {
        out += provenance.scenery_sha256[i] + "  " + scenery_file_name(provenance.landblocks[i]) +
               '\n';
    }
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

bool is_sha256_hex(std::string_view text) {
    return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// What each line must be, in the words of the message that names a line that is not.
constexpr const char* kInputLine =
    "an archive's file name, a TAB and its SHA-256 in 64 lowercase hexadecimal digits";
constexpr const char* kRegionLine =
    "region-did, a TAB and the region's id as 0x and 8 uppercase "
    "hexadecimal digits";
constexpr const char* kModeLine = "bake-mode, a TAB and the bake mode";
constexpr const char* kGeneratorLine = "generator, a TAB and the generator id";
constexpr const char* kLandblocksLine =
    "landblocks, a TAB and the landblocks as 0x and 4 uppercase hexadecimal digits, ascending, "
    "comma-separated";
constexpr const char* kSceneryLine =
    "a scenery file's SHA-256 in 64 lowercase hexadecimal digits, two spaces and the name of the "
    "file of the landblock listed at that place";

// A line that is not as this tool writes it: its index and what it should be.
struct BadLine {
    std::size_t index;
    const char* should_be;
};

// The entries of the lines, or the first line that is not one (its index is the count of lines
// when one is missing).
std::variant<Provenance, BadLine> read_lines(const std::vector<std::string_view>& lines) {
    Provenance read;
    for (std::size_t i = 0; i < read.inputs.size(); ++i) {
        auto digest =
            i < lines.size() ? value_of(lines[i], {}, &read.inputs[i].file_name) : std::nullopt;
        if (!digest || !is_sha256_hex(*digest) || read.inputs[i].file_name.empty()) {
            return BadLine{i, kInputLine};
        }
        read.inputs[i].sha256_hex = std::string(*digest);
    }
    const auto line = [&lines](std::size_t i, std::string_view key) {
        return i < lines.size() ? value_of(lines[i], key) : std::nullopt;
    };
    const auto region = line(3, "region-did");
    const auto region_id = region ? hex_value<std::uint32_t>(*region) : std::nullopt;
    if (!region_id || hex_id(*region_id) != *region) {
        return BadLine{3, kRegionLine};
    }
    read.region_id = *region_id;
    const auto mode = line(4, "bake-mode");
    if (!mode) {
        return BadLine{4, kModeLine};
    }
    read.mode = std::string(*mode);
    const auto generator = line(5, "generator");
    if (!generator) {
        return BadLine{5, kGeneratorLine};
    }
    read.generator = std::string(*generator);
    const auto landblocks = line(6, "landblocks");
    if (!landblocks) {
        return BadLine{6, kLandblocksLine};
    }
    for (std::size_t start = 0; start < landblocks->size();) {
        const std::size_t comma = std::min(landblocks->find(',', start), landblocks->size());
        const std::string_view text = landblocks->substr(start, comma - start);
        const auto landblock = hex_value<std::uint16_t>(text);
        // Ascending, each once, in the one spelling, as a bake lists them.
        if (!landblock || hex_landblock(*landblock) != text ||
            (!read.landblocks.empty() && *landblock <= read.landblocks.back())) {
            return BadLine{6, kLandblocksLine};
        }
        read.landblocks.push_back(*landblock);
        start = comma + 1;
    }
    if (lines.size() == kSidecarEntryLines) {
        return read;  // written before the scenery files' digests were recorded
    }
    for (std::size_t i = 0; i < read.landblocks.size(); ++i) {
        const std::size_t at = kSidecarEntryLines + i;
        if (at >= lines.size()) {
            return BadLine{at, kSceneryLine};
        }
        const std::string_view text = lines[at];
        const std::string_view digest = text.substr(0, std::min<std::size_t>(64, text.size()));
        if (!is_sha256_hex(digest) ||
            text.substr(digest.size()) != "  " + scenery_file_name(read.landblocks[i])) {
            return BadLine{at, kSceneryLine};
        }
        read.scenery_sha256.emplace_back(digest);
    }
    if (lines.size() > kSidecarEntryLines + read.landblocks.size()) {
        return BadLine{kSidecarEntryLines + read.landblocks.size(),
                       "nothing: the sidecar ends with the last scenery file's line"};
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
    const auto named = [&lines](std::size_t index, const std::string& fault) {
        return Error{"line " + std::to_string(index + 1) + ", " + quote_text(lines[index]) +
                     ", is not as terrakiln writes it: " + fault};
    };
    // A file whose lines end in CR LF is flagged at its first line, not where a value first
    // fails to read with the CR in it.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].ends_with('\r')) {
            return named(i,
                         "it ends in a carriage return (terrakiln ends lines with a line feed "
                         "alone)");
        }
    }
    auto read = read_lines(lines);
    if (auto* bad = std::get_if<BadLine>(&read)) {
        if (bad->index >= lines.size()) {
            return Error{"it ends after line " + std::to_string(lines.size()) +
                         ", where terrakiln writes " + bad->should_be + " next"};
        }
        return named(bad->index, std::string("it should be ") + bad->should_be);
    }
    auto& entries = std::get<Provenance>(read);
    // Every line read back as it is spelt; what is left for this net is a defect in the checks
    // above, never a sidecar that reads as something it does not say.
    if (render_sidecar(entries) != text) {
        return Error{"it is not as terrakiln writes it"};
    }
    return std::move(entries);
}

}  // namespace terrakiln
