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

#include "bench/support/flags.hpp"
#include "terrakiln_preflight/fixtures/dat_writer.hpp"
#include "terrakiln_preflight/fixtures/records.hpp"
#include "testrun/fail.hpp"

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

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: bench_make_large_input OUT_DIR PAYLOAD\n";
        return 2;
    }
    try {
        const std::filesystem::path out = argv[1];
        const auto size = static_cast<std::size_t>(terrakiln_bench::parse_size(argv[2]));
        if (size < region_payload_size) {
            std::cerr << "bench_make_large_input: PAYLOAD must be at least " << region_payload_size
                      << " bytes\n";
            return 2;
        }
        std::filesystem::create_directories(out);
        {
            const std::array<RecordEntry, 1> portal{
                RecordEntry{region_record_id, large_region_payload(size)}};
            write_dat(out / "client_portal.dat", portal);
        }
        const std::array<RecordEntry, 1> cell{
            RecordEntry{landblock_record_id, landblock_payload()}};
        write_dat(out / "client_cell_1.dat", cell);
        write_dat(out / "client_local_English.dat", {});
    } catch (const testrun::TestFailure& failure) {
        std::cerr << "bench_make_large_input: " << failure.message() << '\n';
        return 1;
    } catch (const std::exception& error) {
        std::cerr << "bench_make_large_input: " << error.what() << '\n';
        return 1;
    }
    return 0;
}
