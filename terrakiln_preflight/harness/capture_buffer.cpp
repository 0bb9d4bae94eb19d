#include "terrakiln_preflight/harness/capture_buffer.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

#include "terrakiln_preflight/support/huge_pages.hpp"

namespace terrakiln_preflight {

namespace {

// One huge page: at least a pipe's worth (the drain enlarges pipes to 1 MiB), so one read can
// empty a full pipe.
constexpr std::size_t block_size = huge_page_size;

// A private anonymous mapping of `block_size` bytes, aligned to `block_size` when `huge`, so
// that it can be backed by one huge page; nullptr with `error` set on failure.
char* map_block(bool huge, int& error) noexcept {
    const std::size_t length = huge ? 2 * block_size : block_size;
    void* mapped =
        ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        error = errno;
        return nullptr;
    }
    char* base = static_cast<char*>(mapped);
    if (!huge) {
        return base;
    }
    // Keep the aligned block_size bytes inside and give back the rest.
    const auto start = reinterpret_cast<std::uintptr_t>(base);
    const std::size_t head = ((start + block_size - 1) & ~(block_size - 1)) - start;
    if (head > 0) {
        ::munmap(base, head);
    }
    if (block_size - head > 0) {
        ::munmap(base + head + block_size, block_size - head);
    }
    prefer_huge_pages(base + head, block_size);
    return base + head;
}

}  // namespace

CaptureBuffers::Block::Block(bool huge, int& error) noexcept : data_(map_block(huge, error)) {}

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
        prefer_huge_pages(stream.text.data(), stream.text.capacity());
        for (Block& block : stream.blocks) {
            stream.text.append(block.data(), block.used);
            block.reset();
        }
        stream.blocks.clear();
    }
    return {std::move(streams_[0].text), std::move(streams_[1].text)};
}

}  // namespace terrakiln_preflight
