#include "harness/capture_buffer.hpp"

#include <algorithm>
#include <future>
#include <system_error>
#include <utility>

namespace terrakiln_preflight {

namespace {

using drain_memory::Mapping;
using drain_memory::populate;

constexpr std::size_t inline_room = std::size_t{64} * 1024;
constexpr std::size_t first_block_size = std::size_t{256} * 1024;
constexpr std::size_t last_block_size = std::size_t{16} * 1024 * 1024;
// With fewer blocks of the last size populated ahead, the supplier falls behind a fast writer
// whenever it is scheduled late.
constexpr std::size_t blocks_ahead = 8;
// The reader populates smaller blocks this far at a time, so that populating never holds up the
// writer for long, and keeps at least a pipe's worth (the drain enlarges pipes to 1 MiB) ready.
constexpr std::size_t populate_step = std::size_t{2} * 1024 * 1024;
constexpr std::size_t populated_lead = std::size_t{1024} * 1024;
// Below this much in blocks, starting a thread costs more than it saves.
constexpr std::size_t parallel_finish_min = last_block_size;

// The string's room past its end is fresh memory, costly to touch for the first time, while a
// block already copied has pages in memory. Those pages are moved under the room that the next
// copy fills. Returns how far from `to` the room is now backed by them, a partial first page
// aside (0 when nothing could be moved: the room is then populated as usual).
std::size_t recycle_pages(Mapping& spent, char* to, std::size_t length) {
    const auto [first, last] = drain_memory::whole_pages(to, length);
    if (spent.data() == nullptr || first == last) {
        return 0;
    }
    const std::size_t moved = std::min(static_cast<std::size_t>(last - first), spent.size());
    if (spent.move_front_to(first, moved) != 0) {
        return 0;
    }
    return static_cast<std::size_t>(first - to) + moved;
}

}  // namespace

CaptureBuffers::CaptureBuffers(std::string first, std::string second)
    : streams_{Stream{.text = std::move(first), .length = 0},
               Stream{.text = std::move(second), .length = 0}} {
    for (Stream& stream : streams_) {
        stream.length = stream.text.size();
    }
}

CaptureBuffers::~CaptureBuffers() = default;

CaptureBuffers::Block CaptureBuffers::next_block(const Stream& stream, int& error) {
    const std::size_t size =
        stream.blocks.empty() ? first_block_size
                              : std::min(stream.blocks.back().mapping.size() * 2, last_block_size);
    if (size == last_block_size) {
        if (!supply_ && !supply_unavailable_) {
            try {
                supply_.emplace(last_block_size, blocks_ahead);
            } catch (const std::system_error&) {
                // No thread to be had: the reader populates its blocks itself.
                supply_unavailable_ = true;
            }
        }
        if (Mapping supplied = supply_ ? supply_->take() : Mapping{}; supplied.data() != nullptr) {
            const std::size_t populated = supplied.size();
            return Block{.mapping = std::move(supplied), .populated = populated};
        }
    }
    return Block{.mapping = Mapping::anonymous(size, error)};
}

std::span<char> CaptureBuffers::space(std::size_t index, int& error) {
    Stream& stream = streams_.at(index);
    if (!stream.inline_room_given) {
        stream.text.resize(stream.length + inline_room);
        stream.inline_room_given = true;
    }
    if (stream.blocks.empty() && stream.length < stream.text.size()) {
        return {stream.text.data() + stream.length, stream.text.size() - stream.length};
    }
    if (stream.blocks.empty() || stream.blocks.back().used == stream.blocks.back().mapping.size()) {
        Block block = next_block(stream, error);
        if (error != 0) {
            return {};
        }
        stream.blocks.push_back(std::move(block));
    }
    Block& block = stream.blocks.back();
    if (block.populated - block.used < populated_lead) {
        const std::size_t step = std::min(populate_step, block.mapping.size() - block.populated);
        populate(block.mapping.data() + block.populated, step);
        block.populated += step;
    }
    return {block.mapping.data() + block.used, block.populated - block.used};
}

void CaptureBuffers::commit(std::size_t index, std::size_t bytes) {
    Stream& stream = streams_.at(index);
    if (stream.blocks.empty()) {
        stream.length += bytes;
    } else {
        stream.blocks.back().used += bytes;
    }
}

std::size_t CaptureBuffers::bytes_in_blocks(const Stream& stream) {
    std::size_t total = 0;
    for (const Block& block : stream.blocks) {
        total += block.used;
    }
    return total;
}

// Builds the stream's final string: its first bytes followed by every block's, copied once into
// an exactly sized buffer. Each block's pages are handed on as soon as it is copied, so at most
// one block's worth of memory is held twice.
void CaptureBuffers::finish(Stream& stream) {
    std::string& text = stream.text;
    text.resize(stream.length);
    if (stream.blocks.empty()) {
        return;
    }
    text.reserve(stream.length + bytes_in_blocks(stream));
    Mapping spent;
    for (Block& block : stream.blocks) {
        char* const to = text.data() + text.size();
        const std::size_t recycled = recycle_pages(spent, to, block.used);
        populate(to + recycled, block.used - recycled);
        text.append(block.mapping.data(), block.used);
        spent = std::move(block.mapping);
    }
    stream.blocks.clear();
}

std::array<std::string, 2> CaptureBuffers::take() {
    // The blocks populated ahead are of no more use; freeing them now keeps them out of the peak.
    supply_.reset();
    // When both streams are large their strings are built at once: a copy runs at what one core
    // can move, and with the writer gone the other core is free.
    std::future<void> other;
    if (bytes_in_blocks(streams_[0]) >= parallel_finish_min &&
        bytes_in_blocks(streams_[1]) >= parallel_finish_min) {
        try {
            other = std::async(std::launch::async, [this] { finish(streams_[1]); });
        } catch (const std::system_error&) {
            // No thread to be had: both are built here, one after the other.
        }
    }
    finish(streams_[0]);
    if (other.valid()) {
        other.get();
    } else {
        finish(streams_[1]);
    }
    return {std::move(streams_[0].text), std::move(streams_[1].text)};
}

}  // namespace terrakiln_preflight
