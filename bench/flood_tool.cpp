// A tool that floods both output streams: BYTES to standard output and BYTES to standard error,
// alternating CHUNK-sized writes (64 KiB by default), all printable ASCII in lines, so the text
// is valid UTF-8 and the capture keeps the byte buffer as the decoded text.
//
//   bench_flood_tool BYTES [CHUNK]      (sizes take K, M or G suffixes)

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>

#include "bench/support/flags.hpp"

namespace {

std::string text_chunk(std::size_t size) {
    constexpr std::string_view line = "the quick brown fox jumps over the lazy dog 0123456789\n";
    std::string chunk;
    chunk.reserve(size);
    while (chunk.size() < size) {
        chunk.append(line.substr(0, std::min(line.size(), size - chunk.size())));
    }
    return chunk;
}

// False when the stream is gone (EPIPE) or broken.
bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::cerr << "usage: bench_flood_tool BYTES [CHUNK]\n";
        return 2;
    }
    try {
        const std::uint64_t total = terrakiln_bench::parse_size(argv[1]);
        const std::uint64_t chunk_size = argc == 3 ? terrakiln_bench::parse_size(argv[2]) : 65536;
        if (chunk_size == 0) {
            std::cerr << "bench_flood_tool: CHUNK must be positive\n";
            return 2;
        }
        const std::string chunk = text_chunk(static_cast<std::size_t>(chunk_size));
        for (std::uint64_t sent = 0; sent < total;) {
            const auto size = static_cast<std::size_t>(std::min(chunk_size, total - sent));
            const std::string_view piece(chunk.data(), size);
            if (!write_all(STDOUT_FILENO, piece) || !write_all(STDERR_FILENO, piece)) {
                return 1;
            }
            sent += size;
        }
    } catch (const std::exception& error) {
        std::cerr << "bench_flood_tool: " << error.what() << '\n';
        return 2;
    }
    return 0;
}
