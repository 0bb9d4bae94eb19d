// terrakiln_preflight/dat_format.md promises tool builders every byte of the archives the suite
// writes. Its tables are read here, an image of each archive is composed from them alone (the
// chains laid out as the page's prose describes), and each must be the image the suite's writer
// builds for that test, byte for byte. So a number changed on either side fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "terrakiln_preflight/fixtures/dat_writer.hpp"
#include "terrakiln_preflight/fixtures/records.hpp"

namespace dat_format {
namespace {

namespace tp = terrakiln_preflight;
namespace dat = terrakiln_preflight::dat;
using tp::Bytes;

std::string read_format_page() {
    const std::string path = std::string(PROJECT_SOURCE_DIR) + "/terrakiln_preflight/dat_format.md";
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Strips spaces only, so " u32 " gives "u32" and a blank cell gives an empty string.
std::string trim(const std::string& text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

using Row = std::vector<std::string>;

// The body rows of the first table after the line `heading` (header and rule left out); empty
// when the heading or its table is missing.
std::vector<Row> table_after(const std::string& page, const std::string& heading) {
    std::istringstream lines(page);
    std::string line;
    bool under_heading = false;
    std::vector<Row> rows;
    std::size_t table_line = 0;
    while (std::getline(lines, line)) {
        if (!under_heading) {
            // The whole line has to equal the heading, "#" marks included; a longer heading that
            // merely starts with it does not count.
            under_heading = line == heading;
            continue;
        }
        if (!line.starts_with("|")) {
            // Prose between the heading and the table is skipped; once a table line has been seen,
            // the first line without a leading bar ends the table.
            if (table_line > 0) {
                break;
            }
            continue;
        }
        if (++table_line <= 2) {
            continue;
        }
        Row cells;
        // Starts past the leading bar, and each later bar closes a cell: "| 0 | u32 |" gives "0"
        // and "u32". Text after the last bar is dropped.
        std::size_t at = 1;
        while (at < line.size()) {
            const std::size_t bar = line.find('|', at);
            if (bar == std::string::npos) {
                break;
            }
            cells.push_back(trim(line.substr(at, bar - at)));
            at = bar + 1;
        }
        rows.push_back(cells);
    }
    return rows;
}

// Base 0 lets the page write decimal or hexadecimal: "0x400" gives 1024. A leading zero means
// octal, so "010" gives 8. Trailing text is refused: "24 bytes" stops after two characters and
// throws.
std::uint64_t number(const std::string& text) {
    std::size_t used = 0;
    const std::uint64_t value = std::stoull(text, &used, 0);
    if (used != text.size()) {
        throw std::invalid_argument("not a number: " + text);
    }
    return value;
}

// One row of a field table: `offset | type | value | meaning`.
struct Field {
    // Counted from the start of the header, node, entry or record the table describes.
    std::size_t offset;
    std::string element;  // u8, u16, u32, u64, f32 or entry
    std::size_t count;
    std::string value;  // a number, or a name in italics filled in per archive
};

std::vector<Field> fields_after(const std::string& page, const std::string& heading) {
    std::vector<Field> fields;
    // The count is optional: "u32 × 3" gives u32 and 3, while a plain "u32" leaves the second
    // group unmatched and counts as 1.
    static const std::regex type(R"(([a-z0-9]+)(?: × ([0-9]+))?)");
    for (const Row& row : table_after(page, heading)) {
        std::smatch parts;
        if (row.size() != 4 || !std::regex_match(row[1], parts, type)) {
            throw std::invalid_argument("malformed field row under " + heading + ": " + row[1]);
        }
        fields.push_back({static_cast<std::size_t>(number(row[0])), parts[1].str(),
                          parts[2].matched ? static_cast<std::size_t>(number(parts[2].str())) : 1,
                          row[2]});
    }
    return fields;
}

// Both the end the page's entry table must reach and the room an `entry` field takes inside the
// directory node.
constexpr std::size_t entry_size = 24;

// Throws on a type it does not know, so a misspelled one on the page fails the test instead of
// shifting the fields after it.
std::size_t element_size(const std::string& element) {
    static const std::map<std::string, std::size_t> sizes{
        {"u8", 1}, {"u16", 2}, {"u32", 4}, {"u64", 8}, {"f32", 4}, {"entry", entry_size}};
    const auto found = sizes.find(element);
    if (found == sizes.end()) {
        throw std::invalid_argument("unknown type " + element);
    }
    return found->second;
}

// Where a table's fields end, or nothing when one does not start where the one before ended.
std::optional<std::size_t> contiguous_end(const std::vector<Field>& fields) {
    // Starts at the first field's own offset, so callers check that offset themselves. A u32 at 0
    // followed by two u16 at 4 ends at 8; with the second field at 6 there is a gap and no result.
    std::size_t at = fields.empty() ? 0 : fields.front().offset;
    for (const Field& field : fields) {
        if (field.offset != at) {
            return std::nullopt;
        }
        at += element_size(field.element) * field.count;
    }
    return at;
}

const std::string header_heading = "## The header";
const std::string node_heading = "## The directory node";
const std::string entry_heading = "### A directory entry";
const std::string region_heading = "### The region record";
const std::string landblock_heading = "### The landblock record";
const std::string modder_heading = "### The modder-allocated record";
const std::string chains_heading = "## Blocks and chains";
const std::string archives_heading = "## The archives of each test";

// Keyed by the first cell as the page words it, so the names looked up elsewhere in these tests
// have to match that wording exactly. If a name occurs twice, the later row wins.
std::map<std::string, std::uint64_t> constants(const std::string& page) {
    std::map<std::string, std::uint64_t> found;
    for (const Row& row : table_after(page, chains_heading)) {
        found[row.at(0)] = number(row.at(1));
    }
    return found;
}

TEST(DatFormat, ConstantsAreTheWritersLayout) {
    const std::map<std::string, std::uint64_t> page = constants(read_format_page());
    const std::map<std::string, std::uint64_t> layout{
        {"block size", dat::block_size},
        {"link size", dat::link_size},
        {"data bytes per block", dat::block_data_size},
        {"root directory node offset", dat::first_directory_block},
        {"second directory block", dat::second_directory_block},
        {"directory node size", dat::directory_node_size},
        {"first payload block", dat::first_payload_block},
        {"file size without a record", dat::record_free_file_size},
    };
    // The maps are compared whole, so a constant missing from the page fails here just as a wrong
    // or additional one does.
    EXPECT_EQ(page, layout);
}

TEST(DatFormat, EveryFieldTableAccountsForEveryByte) {
    const std::string page = read_format_page();
    const std::map<std::string, std::uint64_t> sizes = constants(page);
    struct Table {
        const std::string& heading;
        std::size_t start;
        std::size_t end;
    };
    // The header and node are measured against the page's own constants, the two records against
    // the payload sizes of the suite. The modder-allocated record is absent because the page gives
    // it as text, not as a field table.
    const std::vector<Table> tables{
        {header_heading, 0, sizes.at("block size")},
        {node_heading, 0, sizes.at("directory node size")},
        {entry_heading, 0, entry_size},
        {region_heading, 0, tp::region_payload_size},
        {landblock_heading, 0, tp::landblock_payload_size},
    };
    for (const Table& table : tables) {
        SCOPED_TRACE(table.heading);
        const std::vector<Field> fields = fields_after(page, table.heading);
        // Has to stop the test here, since `front()` below needs at least one field.
        ASSERT_FALSE(fields.empty());
        EXPECT_EQ(fields.front().offset, table.start);
        EXPECT_EQ(contiguous_end(fields), table.end) << "a gap, an overlap or a wrong total";
    }
}

// Writes the lowest byte first: 0x01020304 in four bytes becomes 04 03 02 01. Bits above `size`
// bytes are dropped, and a write past the end throws through `at`.
void put_value(Bytes& bytes, std::size_t offset, std::size_t size, std::uint64_t value) {
    for (std::size_t i = 0; i < size; ++i) {
        bytes.at(offset + i) = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// The values an archive fills in for the names in italics.
using Names = std::map<std::string, std::uint64_t>;

// The bytes a field table describes, `size` of them, the names filled in from `names` and an
// `entry` field from `entry` (zeros when there is none).
Bytes compose(const std::vector<Field>& fields, std::size_t size, const Names& names,
              const std::optional<Bytes>& entry = std::nullopt) {
    // Bytes that no field covers stay zero.
    Bytes bytes(size);
    for (const Field& field : fields) {
        const std::size_t width = element_size(field.element);
        for (std::size_t i = 0; i < field.count; ++i) {
            const std::size_t at = field.offset + i * width;
            // The value cell of an `entry` field is not read, and a count above one would put the
            // same entry in each place.
            if (field.element == "entry") {
                if (entry) {
                    std::copy(entry->begin(), entry->end(),
                              bytes.begin() + static_cast<std::ptrdiff_t>(at));
                }
                continue;
            }
            std::uint64_t value = 0;
            if (field.value.starts_with("*")) {
                // Cuts the asterisks off, so "*file size*" looks up "file size"; a name the
                // archive does not supply throws.
                value = names.at(field.value.substr(1, field.value.size() - 2));
            } else if (field.element == "f32") {
                // Stores the float's bit pattern, not its rounded value: 1.0 becomes 0x3F800000,
                // written as 00 00 80 3F.
                value = std::bit_cast<std::uint32_t>(std::stof(field.value));
            } else {
                value = number(field.value);
            }
            put_value(bytes, at, width, value);
        }
    }
    return bytes;
}

// Lays `data` into `image` as a chain through `blocks`, in order, the last one linking to 0.
void put_chain(Bytes& image, const std::vector<std::size_t>& blocks, const Bytes& data,
               const std::map<std::string, std::uint64_t>& sizes) {
    // Each block holds its link first and its data right behind it. The caller has to pass enough
    // blocks, because data beyond the last one is left out without an error.
    const std::size_t link = sizes.at("link size");
    const std::size_t per_block = sizes.at("data bytes per block");
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        put_value(image, blocks[i], link, i + 1 < blocks.size() ? blocks[i + 1] : 0);
        const std::size_t from = i * per_block;
        // The last block takes what is left: with 100 data bytes per block, 250 bytes are split
        // into 100, 100 and 50.
        const std::size_t take = std::min(per_block, data.size() - std::min(from, data.size()));
        std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(from), take,
                    image.begin() + static_cast<std::ptrdiff_t>(blocks[i] + link));
    }
}

// The payload the archive table's column names, from the page's own record tables.
Bytes page_payload(const std::string& page, const std::string& column) {
    // Only the start of the cell is compared, so the page may add words after the record's name.
    // The records are composed with no names, which means a value in italics in their tables
    // throws.
    if (column.starts_with("the region record")) {
        return compose(fields_after(page, region_heading), tp::region_payload_size, {});
    }
    if (column.starts_with("the landblock record")) {
        return compose(fields_after(page, landblock_heading), tp::landblock_payload_size, {});
    }
    if (column.starts_with("the modder-allocated record")) {
        static const std::regex text("the ASCII text `([^`]+)`");
        std::smatch found;
        // Searching from the heading on keeps the same phrase earlier in the page from being
        // taken. `section` has to outlive `found`, which holds iterators into it.
        const std::string section = page.substr(page.find(modder_heading));
        if (!std::regex_search(section, found, text)) {
            throw std::invalid_argument("the modder-allocated record's text is not given");
        }
        return {found[1].first, found[1].second};
    }
    throw std::invalid_argument("unknown payload: " + column);
}

// One archive as the page describes it.
Bytes page_image(const std::string& page, const Row& row) {
    // The cells of a row are, in order, test, file, record id, payload and file size.
    const std::map<std::string, std::uint64_t> sizes = constants(page);
    const std::uint64_t file_size = number(row.at(4));
    const bool has_record = row.at(2) != "none";
    Names names{{"file size", file_size}, {"entry count", has_record ? 1 : 0}};

    // Composing the header at full file size also creates the zeroed rest of the image, which the
    // chains below are then written into.
    Bytes image = compose(fields_after(page, header_heading), file_size, names);
    std::optional<Bytes> entry;
    Bytes payload;
    if (has_record) {
        payload = page_payload(page, row.at(3));
        const std::string& id = row.at(2);
        // Drops the one character on either side of the id, which `number` would refuse.
        names["record id"] = number(id.substr(1, id.size() - 2));
        // The id and length have to be in `names` before the entry is composed, and the entry has
        // to exist before the node that embeds it.
        names["payload length"] = payload.size();
        entry = compose(fields_after(page, entry_heading), entry_size, names);
    }
    const Bytes node =
        compose(fields_after(page, node_heading), sizes.at("directory node size"), names, entry);
    // The node is spread over exactly two blocks, so their data bytes together have to hold its
    // full size.
    put_chain(image, {sizes.at("root directory node offset"), sizes.at("second directory block")},
              node, sizes);
    if (has_record) {
        std::vector<std::size_t> blocks{sizes.at("first payload block")};
        // Adds a block for each further start of data, laid end to end in the file. With 100 data
        // bytes per block, 250 bytes give three blocks and exactly 200 give two; an empty payload
        // still gets one.
        for (std::size_t at = sizes.at("data bytes per block"); at < payload.size();
             at += sizes.at("data bytes per block")) {
            blocks.push_back(blocks.back() + sizes.at("block size"));
        }
        put_chain(image, blocks, payload, sizes);
    }
    return image;
}

// The records each scenario hands the writer, by test and file, as the scenarios build them.
std::vector<tp::RecordEntry> suite_records(const std::string& test, const std::string& file) {
    // The file names keep their backticks because the table cells are compared as written.
    if (test == "acceptance" && file == "`client_portal.dat`") {
        return {{tp::region_record_id, tp::region_payload()}};
    }
    if (test == "acceptance" && file == "`client_cell_1.dat`") {
        return {{tp::landblock_record_id, tp::landblock_payload()}};
    }
    if (test == "rejection" && file == "`client_portal.dat`") {
        return {{tp::modder_allocated_record_id, tp::modder_allocated_payload()}};
    }
    // Other pairs get an archive without records. A misspelled test or file name on the page lands
    // here too, and shows up as a difference if its row describes a record.
    return {};
}

// The first offset where two images differ, for the failure message.
std::string first_difference(const Bytes& page, const Bytes& suite) {
    // Has to come first: `std::mismatch` with three iterators reads the second image as far as the
    // first one reaches.
    if (page.size() != suite.size()) {
        return "sizes " + std::to_string(page.size()) + " (page) and " +
               std::to_string(suite.size()) + " (suite)";
    }
    const auto at = std::mismatch(page.begin(), page.end(), suite.begin());
    if (at.first == page.end()) {
        return "none";
    }
    return "offset " + std::to_string(at.first - page.begin()) + ": page " +
           std::to_string(*at.first) + ", suite " + std::to_string(*at.second);
}

TEST(DatFormat, EachArchiveOfEachTestIsTheImageThePageDescribes) {
    const std::string page = read_format_page();
    const std::vector<Row> archives = table_after(page, archives_heading);
    // Without this count an empty table would leave the loop with nothing to compare, and the test
    // would pass.
    ASSERT_EQ(archives.size(), 6U) << "three archives for each of the two tests";
    for (const Row& row : archives) {
        ASSERT_EQ(row.size(), 5U);
        SCOPED_TRACE(row[0] + " " + row[1]);
        const std::vector<tp::RecordEntry> records = suite_records(row[0], row[1]);
        // The two images come from separate sources: this one from the suite's records and writer,
        // the other from the page's tables with the suite's record sizes.
        const Bytes suite = tp::build_dat_image(records);
        const Bytes described = page_image(page, row);
        EXPECT_TRUE(described == suite)
            << "first difference: " << first_difference(described, suite);
    }
}

}  // namespace
}  // namespace dat_format
