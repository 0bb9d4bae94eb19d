// Writes the archive set of the "bake, large input" row: a portal archive whose one record, the
// region record, carries PAYLOAD bytes (its 1140-byte region table first, then filler), a cell
// archive holding landblock 0xA9B4 and an empty local archive. Written with the suite's own DAT
// writer, so the bytes are those the suite hands the tool, only larger. With `alternating` the
// region's payload chain is then laid out again over the same blocks so that it alternates
// between the first and the second half of them: every other link jumps back by half the file.
//
//   bench_make_large_input OUT_DIR PAYLOAD [alternating]   (PAYLOAD takes K, M or G; >= 1140)

#include <algorithm>
#include <array>
#include <exception>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "bench/support/flags.hpp"
#include "bench/support/io.hpp"
#include "terrakiln_preflight/fixtures/dat_writer.hpp"
#include "terrakiln_preflight/fixtures/records.hpp"
#include "testrun/fail.hpp"
#include "testsupport/tool_args.hpp"

namespace {

using namespace terrakiln_preflight;

Bytes large_region_payload(std::size_t size) {
    Bytes payload = region_payload();
    const std::size_t table_end = payload.size();
    payload.resize(size);
    for (std::size_t i = table_end; i < size; ++i) {
        payload[i] = static_cast<std::uint8_t>(i * 2654435761U >> 24U);
    }
    return payload;
}

std::uint32_t u32_at(const Bytes& image, std::size_t offset) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        value |= static_cast<std::uint32_t>(image.at(offset + i)) << (8 * i);
    }
    return value;
}

void put_u32_at(Bytes& image, std::size_t offset, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) {
        image.at(offset + i) = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// Moves the blocks of the root node's first record so that its chain alternates between the
// two halves of the blocks it occupies (the root's one entry, as write_dat lays it out).
void alternate_first_chain(Bytes& image) {
    constexpr std::size_t kRootField = 352;
    constexpr std::size_t kFirstBlockInNode = 252 + 8;  // entry 0, word 2
    const std::size_t entry = u32_at(image, kRootField) + 4 + kFirstBlockInNode;
    std::vector<std::size_t> chain;
    for (std::size_t block = u32_at(image, entry); block != 0; block = u32_at(image, block)) {
        chain.push_back(block);
    }
    const std::size_t n = chain.size();
    const std::size_t half = (n + 1) / 2;
    std::vector<std::size_t> moved(n);
    for (std::size_t i = 0; i < n; ++i) {
        moved[i] = chain[i % 2 == 0 ? i / 2 : half + i / 2];
    }
    Bytes data(n * dat::block_data_size);
    for (std::size_t i = 0; i < n; ++i) {
        std::copy_n(image.begin() + static_cast<long>(chain[i] + 4), dat::block_data_size,
                    data.begin() + static_cast<long>(i * dat::block_data_size));
    }
    for (std::size_t i = 0; i < n; ++i) {
        put_u32_at(image, moved[i], i + 1 < n ? static_cast<std::uint32_t>(moved[i + 1]) : 0);
        std::copy_n(data.begin() + static_cast<long>(i * dat::block_data_size),
                    dat::block_data_size, image.begin() + static_cast<long>(moved[i] + 4));
    }
    put_u32_at(image, entry, static_cast<std::uint32_t>(moved[0]));
}

constexpr const char* kUsage =
    "usage: bench_make_large_input [--] OUT_DIR PAYLOAD [alternating]\n"
    "Writes the large-input archive set into OUT_DIR (created if missing): a portal archive\n"
    "whose region record carries PAYLOAD bytes (K, M or G suffixes; at least 1140, and small\n"
    "enough for the archive's 32-bit file size). With alternating, the region's chain\n"
    "alternates between the first and the second half of its blocks.\n";

// PAYLOAD as a size a portal archive can hold, or why not.
std::variant<std::size_t, std::string> payload_size(const std::string& text) {
    std::uint64_t size = 0;
    try {
        size = terrakiln_bench::parse_size(text);
    } catch (const std::invalid_argument& error) {
        return std::string(error.what());
    }
    if (size < region_payload_size) {
        return "PAYLOAD must be at least " + std::to_string(region_payload_size) + " bytes";
    }
    if (auto refusal = dat_records_refusal(1, size)) {
        return "PAYLOAD " + text + ": " + *refusal;
    }
    return static_cast<std::size_t>(size);
}

// Checks the whole command line, then writes the archives; the status of main.
int run(int argc, char** argv) {
    testsupport::ToolArgs args = testsupport::read_tool_args(argc, argv, 2, 3);
    const bool alternating = args.positional.size() == 3;
    if (!args.refusal && alternating && args.positional[2] != "alternating") {
        args.refusal =
            "unexpected argument '" + args.positional[2] + "' (the third may only be alternating)";
    }
    if (const auto answered =
            testsupport::answer_help_or_refusal(args, "bench_make_large_input", kUsage)) {
        return *answered;
    }
    const auto checked = payload_size(args.positional[1]);
    if (const auto* refusal = std::get_if<std::string>(&checked)) {
        std::cerr << "bench_make_large_input: " << *refusal << '\n';
        return 2;
    }
    const std::size_t size = std::get<std::size_t>(checked);
    const std::filesystem::path out = args.positional[0];
    std::filesystem::create_directories(out);
    {
        const std::array<RecordEntry, 1> portal{
            RecordEntry{region_record_id, large_region_payload(size)}};
        if (alternating) {
            Bytes image = build_dat_image(portal);
            alternate_first_chain(image);
            terrakiln_bench::write_file_synced(
                out / "client_portal.dat",
                std::string_view(reinterpret_cast<const char*>(image.data()), image.size()));
        } else {
            write_dat(out / "client_portal.dat", portal);
        }
    }
    const std::array<RecordEntry, 1> cell{RecordEntry{landblock_record_id, landblock_payload()}};
    write_dat(out / "client_cell_1.dat", cell);
    write_dat(out / "client_local_English.dat", {});
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const testrun::TestFailure& failure) {
        std::cerr << "bench_make_large_input: " << failure.message() << '\n';
    } catch (const std::exception& error) {
        std::cerr << "bench_make_large_input: " << error.what() << '\n';
    }
    return 1;
}
