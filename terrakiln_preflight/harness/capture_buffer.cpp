#include "harness/capture_buffer.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

namespace terrakiln_preflight {

namespace {

// A pipe's worth (the drain enlarges pipes to 1 MiB), so one read can empty a full pipe.
constexpr std::size_t block_size = std::size_t{1024} * 1024;

// Prefaults the whole pages inside [begin, begin + length) for writing; a hint only.
void populate(char* begin, std::size_t length) noexcept {
    static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t skip = (page - reinterpret_cast<std::uintptr_t>(begin) % page) % page;
    if (length < skip + page) {
        return;
    }
    ::madvise(begin + skip, (length - skip) / page * page, MADV_POPULATE_WRITE);
}

}  // namespace

CaptureBuffers::Block::Block(bool populated, int& error) noexcept
    : data_(static_cast<char*>(::mmap(nullptr, block_size, PROT_READ | PROT_WRITE,
                                      MAP_PRIVATE | MAP_ANONYMOUS | (populated ? MAP_POPULATE : 0),
                                      -1, 0))) {
    if (data_ == MAP_FAILED) {
        error = errno;
        data_ = nullptr;
    }
}

CaptureBuffers::Block::Block(Block&& other) noexcept
    : used(std::exchange(other.used, 0)), data_(std::exchange(other.data_, nullptr)) {}

CaptureBuffers::Block::~Block() {
    reset();
}

void CaptureBuffers::Block::reset() noexcept {
    if (data_ != nullptr) {
        ::munmap(data_, block_size);
    }
    data_ = nullptr;
}

CaptureBuffers::CaptureBuffers(std::string first, std::string second)
    : streams_{Stream{.text = std::move(first)}, Stream{.text = std::move(second)}} {}

CaptureBuffers::~CaptureBuffers() = default;

std::span<char> CaptureBuffers::space(std::size_t index, int& error) {
    std::vector<Block>& blocks = streams_.at(index).blocks;
    if (blocks.empty() || blocks.back().used == block_size) {
        Block block(!blocks.empty(), error);
        if (error != 0) {
            return {};
        }
        blocks.push_back(std::move(block));
    }
    Block& block = blocks.back();
    return {block.data() + block.used, block_size - block.used};
}

void CaptureBuffers::commit(std::size_t index, std::size_t bytes) {
    streams_.at(index).blocks.back().used += bytes;
}

std::array<std::string, 2> CaptureBuffers::take() {
    for (Stream& stream : streams_) {
        std::size_t total = stream.text.size();
        for (const Block& block : stream.blocks) {
            total += block.used;
        }
        stream.text.reserve(total);
        for (Block& block : stream.blocks) {
            populate(stream.text.data() + stream.text.size(), block.used);
            stream.text.append(block.data(), block.used);
            block.reset();
        }
        stream.blocks.clear();
    }
    return {std::move(streams_[0].text), std::move(streams_[1].text)};
}

}  // namespace terrakiln_preflight
