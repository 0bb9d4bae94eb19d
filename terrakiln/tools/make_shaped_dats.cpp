// Writes a DAT directory whose archive has a chosen layout and size, for measuring the bake
// tool's reading against the shape of its input: the three archives of a bake (the region record
// in the portal, landblock 0xA9B4 in the cell, the local archive), with the shaped archive filled
// to SIZE with records the bake does not use. Every shape holds the same region and landblock,
// so a bake of 0xA9B4 writes the same scenery from each; only `problems` is not valid.
//
//   terrakiln_make_shaped_dats [--block-size N] [--all] [--] OUT_DIR SHAPE SIZE

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "terrakiln/tests/dat_builder.hpp"

namespace {

using namespace terrakiln::testing;

constexpr const char* kUsage =
    "usage: terrakiln_make_shaped_dats [--block-size N] [--all] [--] OUT_DIR SHAPE SIZE\n"
    "Writes the three DAT archives of a bake of landblock 0xA9B4 into OUT_DIR (created if\n"
    "missing), the cell archive (with --all every archive) filled to about SIZE bytes (K, M, G:\n"
    "powers of 1024; at most 4095M) in blocks of N bytes (5..65536, default 1024). SHAPE:\n"
    "  in-order     records of ten blocks each, every chain written forward\n"
    "  one-block    records of one block each, in order\n"
    "  interleaved  records of ten blocks, two at a time, their chains alternating block by block\n"
    "  random       records of ten blocks, every block of the archive in a shuffled place\n"
    "  deep-tree    records of ten blocks in a tree as deep as they allow (each node one entry,\n"
    "               a leaf of one record and the rest of the tree below it), each node\n"
    "               written after its subtree, the root last\n"
    "  binary-tree  the same records in a balanced tree of one entry a node, written alike\n"
    "  problems     the portal archive (with --all the local too) filled with one-block\n"
    "               modder-allocated records, each a problem: a set the tool must refuse\n";

struct Shape {
    std::string_view name;
    std::size_t entries_per_node;
    std::uint64_t record_blocks;  // blocks of each filler record
    BlockOrder order;
    bool problems;
    bool spine = false;
};

constexpr Shape kShapes[] = {
    {"in-order", 61, 10, BlockOrder::kInOrder, false},
    {"one-block", 61, 1, BlockOrder::kInOrder, false},
    {"interleaved", 61, 10, BlockOrder::kInterleaved, false},
    {"random", 61, 10, BlockOrder::kRandom, false},
    {"deep-tree", 1, 10, BlockOrder::kChildrenFirst, false, true},
    {"binary-tree", 1, 10, BlockOrder::kChildrenFirst, false},
    {"problems", 61, 1, BlockOrder::kInOrder, true},
};

struct Request {
    std::filesystem::path out;
    const Shape* shape = nullptr;
    std::uint64_t size = 0;
    std::uint32_t block_size = 1024;
    bool all = false;
};

std::optional<std::uint64_t> parse_count(std::string_view text) {
    std::uint64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || text.empty()) {
        return std::nullopt;
    }
    const std::string_view suffix(stop, static_cast<std::size_t>(end - stop));
    const std::uint64_t scale = suffix.empty()  ? 1
                                : suffix == "K" ? 1ULL << 10U
                                : suffix == "M" ? 1ULL << 20U
                                : suffix == "G" ? 1ULL << 30U
                                                : 0;
    if (scale == 0 || value > (1ULL << 40U)) {
        return std::nullopt;
    }
    return value * scale;
}

// The whole command line, or why it is refused; read before anything is written.
std::variant<Request, std::string> read_request(int argc, char** argv, bool& help) {
    Request request;
    std::vector<std::string_view> positional;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (options && arg == "--") {
            options = false;
        } else if (options && (arg == "--help" || arg == "-h")) {
            help = true;
            return request;
        } else if (options && arg == "--all") {
            request.all = true;
        } else if (options && arg == "--block-size") {
            if (i + 1 == argc) {
                return std::string("--block-size needs a number");
            }
            const std::optional<std::uint64_t> block_size = parse_count(argv[++i]);
            if (!block_size || *block_size < 5 || *block_size > 65536) {
                return "--block-size must be a number in 5..65536, not '" + std::string(argv[i]) +
                       "'";
            }
            request.block_size = static_cast<std::uint32_t>(*block_size);
        } else if (options && arg.size() > 1 && arg.starts_with('-')) {
            return "unknown option '" + std::string(arg) + "'";
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() < 3) {
        return std::string("missing arguments");
    }
    if (positional.size() > 3) {
        return "unexpected argument '" + std::string(positional[3]) + "'";
    }
    request.out = std::string(positional[0]);
    for (const Shape& shape : kShapes) {
        if (shape.name == positional[1]) {
            request.shape = &shape;
        }
    }
    if (request.shape == nullptr) {
        return "unknown shape '" + std::string(positional[1]) + "'";
    }
    const std::optional<std::uint64_t> size = parse_count(positional[2]);
    if (!size || *size > 4095ULL << 20U) {
        return "SIZE must be a byte count of at most 4095M, not '" + std::string(positional[2]) +
               "'";
    }
    request.size = *size;
    return request;
}

// Filler records for an archive of about `size` bytes: how many fit beside their share of the
// directory (a node of one entry per record in a tree of fan-out 1 or a spine, about one node per
// 40 records in the full tree of 61).
std::uint64_t filler_count(const Request& request) {
    const std::uint64_t block = request.block_size;
    const std::uint64_t data = block - 4;
    const std::uint64_t node_blocks = (kNodeBytes + data - 1) / data;
    const std::uint64_t blocks = request.size / block;
    const std::uint64_t reserved = (400 + block - 1) / block + 2 * node_blocks + 1200 / data + 2;
    if (blocks <= reserved) {
        return 0;
    }
    const std::uint64_t available = (blocks - reserved) * 40;
    const std::uint64_t per_record = request.shape->record_blocks * 40 +
                                     node_blocks * (request.shape->entries_per_node == 1 ? 40 : 1);
    return available / per_record;
}

// Ids 0x06000000 and on that neither the modder-allocated rule nor the landblock rule takes.
std::uint32_t plain_id(std::uint32_t after) {
    std::uint32_t id = after + 1;
    while ((id & 0xFFFFU) == 0xFFFFU || (id >> 16U & 0xFFU) == 0xFFU) {
        ++id;
    }
    return id;
}

// The n-th modder-allocated id: 0xTTFF0000 on, TT from 0x01.
std::uint32_t modder_id(std::uint64_t n) {
    return static_cast<std::uint32_t>((n / 0x10000 + 1) << 24U | 0xFF0000U | (n % 0x10000));
}

Bytes filler_payload(std::uint32_t id, std::size_t length) {
    Bytes payload(length);
    for (std::size_t i = 0; i < length; ++i) {
        payload[i] = static_cast<std::byte>(id * 31U + static_cast<std::uint32_t>(i));
    }
    return payload;
}

Bytes the_region() {
    HeightValues heights{};
    for (std::size_t i = 0; i < heights.size(); ++i) {
        heights[i] = static_cast<float>(i) * 1.5F;
    }
    return region_payload(heights);
}

Bytes the_landblock() {
    return landblock_payload(
        0xA9B4, [](std::size_t k) { return static_cast<std::uint16_t>(k * 0x0101U); },
        [](std::size_t k) { return static_cast<std::uint8_t>(k * 3); });
}

// One archive: `fixed` (the region or the landblock, or nothing) and, when `filled`, as many
// filler records as the request's size holds.
std::uint64_t write_archive(const std::filesystem::path& path, const Request& request,
                            const std::optional<std::pair<std::uint32_t, Bytes>>& fixed,
                            bool filled) {
    const Shape& shape = *request.shape;
    std::vector<RecordShape> records;
    if (fixed) {
        records.push_back({fixed->first, static_cast<std::uint32_t>(fixed->second.size())});
    }
    const std::uint64_t data = request.block_size - 4;
    // Modder-allocated ids run out at 0xFFFFFFFF: 255 x 65,536 of them.
    const std::uint64_t count =
        filled
            ? std::min<std::uint64_t>(filler_count(request), shape.problems ? 255ULL << 16U : ~0ULL)
            : 0;
    const auto length = static_cast<std::uint32_t>(
        shape.problems ? std::min<std::uint64_t>(20, data) : shape.record_blocks * data);
    records.reserve(records.size() + count);
    std::uint32_t id = 0x06000000;
    for (std::uint64_t n = 0; n < count; ++n) {
        id = shape.problems ? modder_id(n) : plain_id(id);
        records.push_back({id, length});
    }
    std::sort(records.begin(), records.end(),
              [](const RecordShape& a, const RecordShape& b) { return a.id < b.id; });
    const BuildOptions options{request.block_size, filled ? shape.entries_per_node : 61,
                               filled ? shape.order : BlockOrder::kInOrder, filled && shape.spine};
    write_dat(
        path, records,
        [&](std::size_t i) {
            return fixed && records[i].id == fixed->first
                       ? fixed->second
                       : filler_payload(records[i].id, records[i].length);
        },
        options);
    return std::filesystem::file_size(path);
}

int run(int argc, char** argv) {
    bool help = false;
    const auto read = read_request(argc, argv, help);
    if (help) {
        std::cout << kUsage;
        return std::cout.flush() ? 0 : 1;
    }
    if (const auto* refusal = std::get_if<std::string>(&read)) {
        std::cerr << "terrakiln_make_shaped_dats: " << *refusal << '\n' << kUsage;
        return 2;
    }
    const auto& request = std::get<Request>(read);
    if (filler_count(request) == 0) {
        std::cerr << "terrakiln_make_shaped_dats: SIZE " << request.size
                  << " holds no record beside the directory at block size " << request.block_size
                  << '\n';
        return 2;
    }
    std::filesystem::create_directories(request.out);
    const bool problems = request.shape->problems;
    const std::uint64_t portal =
        write_archive(request.out / "client_portal.dat", request, std::pair{kRegion, the_region()},
                      problems || request.all);
    const std::uint64_t cell =
        write_archive(request.out / "client_cell_1.dat", request,
                      std::pair{landblock_id(0xA9B4), the_landblock()}, !problems);
    const std::uint64_t local =
        write_archive(request.out / "client_local_English.dat", request, std::nullopt, request.all);
    std::cout << "wrote " << request.shape->name << " archives to " << request.out.string()
              << " (block size " << request.block_size << "): portal " << portal << " bytes, cell "
              << cell << " bytes, local " << local << " bytes\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& error) {
        std::cerr << "terrakiln_make_shaped_dats: " << error.what() << '\n';
        return 1;
    }
}
