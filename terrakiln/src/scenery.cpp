#include "scenery.hpp"

#include <array>
#include <charconv>

#include "bytes.hpp"

namespace terrakiln {
namespace {

template <class Number>
void append_number(std::string& out, Number value) {
    std::array<char, 32> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    out.append(buffer.data(), result.ptr);
}

}  // namespace

std::string scenery_file_name(std::uint16_t landblock) {
    return hex_landblock(landblock) + ".scenery.jsonl";
}

std::string render_scenery(std::uint16_t landblock, std::uint32_t region_id, std::string_view mode,
                           const VertexGrid& grid) {
    std::string out;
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
        out += R"(,"height_index":)";
        append_number(out, unsigned{vertex.height_index});
        out += R"(,"height":)";
        append_number(out, vertex.height);
        out += "}\n";
    }
    return out;
}

}  // namespace terrakiln
