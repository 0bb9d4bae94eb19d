// Writes the archive set of the "bake, large input" row: a portal archive whose one record, the
// region record, carries PAYLOAD bytes (its 1140-byte region table first, then filler), a cell
// archive holding landblock 0xA9B4 and an empty local archive. Written with the suite's own DAT
// writer, so the bytes are those the suite hands the tool, only larger.
//
//   bench_make_large_input OUT_DIR PAYLOAD      (PAYLOAD takes K, M or G; at least 1140)

#include <array>
#include <exception>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>
#include <variant>

#include "bench/support/flags.hpp"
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

constexpr const char* kUsage =
    "usage: bench_make_large_input [--] OUT_DIR PAYLOAD\n"
    "Writes the large-input archive set into OUT_DIR (created if missing): a portal archive\n"
    "whose region record carries PAYLOAD bytes (K, M or G suffixes; at least 1140, and small\n"
    "enough for the archive's 32-bit file size).\n";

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
    const testsupport::ToolArgs args = testsupport::read_tool_args(argc, argv, 2, 2);
    if (args.help) {
        std::cout << kUsage;
        return std::cout.flush() ? 0 : 1;
    }
    if (args.refusal) {
        std::cerr << "bench_make_large_input: " << *args.refusal << '\n' << kUsage;
        return 2;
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
        write_dat(out / "client_portal.dat", portal);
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
