/*
 * Renders a landblock's vertices as JSON lines and recognises the names of the files that hold
 * them. HeightTexts spells the end of a vertex line once per height table entry, and
 * render_scenery copies that text where the vertex matches, formatting the rest itself. Both ways
 * go through append_line_end, which keeps the output identical.
 */
#include "terrakiln/src/scenery.hpp"

#include <bit>
#include <charconv>
#include <cmath>

#include "terrakiln/src/bytes.hpp"

namespace terrakiln {
namespace {

template <class Number>
void append_number(std::string& out, Number value) {
    // 32 characters hold the 20 digits of the largest 64-bit count as well as a float's shortest
    // form.
    std::array<char, 32> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    out.append(buffer.data(), result.ptr);
}

void append_line_end(std::string& out, std::uint8_t height_index, float height) {
    out += R"(,"height_index":)";
    append_number(out, unsigned{height_index});
    out += R"(,"height":)";
    append_number(out, height);
    out += "}\n";
}

}  // namespace

bool is_scenery_file_name(std::string_view name) {
    constexpr std::string_view kSuffix = ".scenery.jsonl";
    // The length test comes first, so substr(2, 4) is in range: "0x12AB.scenery.jsonl" has 6 + 14
    // = 20 characters. Lowercase hex digits are refused.
    return name.size() == 6 + kSuffix.size() && name.starts_with("0x") && name.ends_with(kSuffix) &&
           name.substr(2, 4).find_first_not_of("0123456789ABCDEF") == std::string_view::npos;
}

std::string scenery_file_name(std::uint16_t landblock) {
    return hex_landblock(landblock) + ".scenery.jsonl";
}

std::optional<HeightTexts> HeightTexts::of(const HeightTable& heights) {
    HeightTexts texts;
    std::string line_end;
    for (std::size_t i = 0; i < heights.size(); ++i) {
        if (!std::isfinite(heights[i])) {
            return std::nullopt;
        }
        line_end.clear();
        append_line_end(line_end, static_cast<std::uint8_t>(i), heights[i]);
        Text& text = texts.texts_[i];
        if (line_end.size() > text.chars.size()) {
            continue;  // left unspelled (length 0): its vertices are formatted one by one
        }
        // The bits are kept instead of the float because 0.0 and -0.0 compare equal yet are
        // spelled differently.
        text.height_bits = std::bit_cast<std::uint32_t>(heights[i]);
        text.length = static_cast<std::uint8_t>(line_end.size());
        line_end.copy(text.chars.data(), text.chars.size());
    }
    return texts;
}

// The index alone does not suffice: a vertex whose height differs from the table's entry gets
// nothing, and the caller formats it.
std::optional<std::string_view> HeightTexts::line_end(const Vertex& vertex) const {
    const Text& text = texts_[vertex.height_index];
    if (text.length == 0 || text.height_bits != std::bit_cast<std::uint32_t>(vertex.height)) {
        return std::nullopt;
    }
    return std::string_view(text.chars.data(), text.length);
}

std::string render_scenery(std::uint16_t landblock, std::uint32_t region_id, std::string_view mode,
                           const VertexGrid& grid, const HeightTexts* line_ends) {
    std::string out;
    // An estimate that saves reallocations, 96 + 81 * 72 = 5928 bytes for 81 vertices; longer text
    // still fits, as the string grows.
    out.reserve(96 + grid.size() * 72);
    out += R"({"landblock":")";
    out += hex_landblock(landblock);
    out += R"(","region":")";
    out += hex_id(region_id);
    out += R"(","mode":")";
    out += mode;
    out += R"(","vertices":)";
    append_number(out, grid.size());
    out += "}\n";
    for (const Vertex& vertex : grid) {
        out += R"({"x":)";
        append_number(out, unsigned{vertex.x});
        out += R"(,"y":)";
        append_number(out, unsigned{vertex.y});
        out += R"(,"terrain":)";
        append_number(out, unsigned{vertex.terrain});
        const auto line_end = line_ends != nullptr ? line_ends->line_end(vertex) : std::nullopt;
        if (line_end) {
            out += *line_end;
        } else {
            append_line_end(out, vertex.height_index, vertex.height);
        }
    }
    return out;
}

}  // namespace terrakiln
