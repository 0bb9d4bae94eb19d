#include "terrakiln/src/stream_index.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace terrakiln {
namespace {

// What a wanted or gathered node costs beside its bytes: the map and set entries that track it.
constexpr std::size_t kWantCost = 128;
// What a node costs from the moment it is wanted: its buffer is filled as its blocks pass.
constexpr std::size_t kWantedNodeCost = kWantCost + dat::kNodeSize;

}  // namespace

StreamIndex::StreamIndex(std::uint64_t file_size, std::uint32_t block_size, std::uint32_t root,
                         MemoryPool* pool, std::size_t nodes_kept)
    : block_size_(block_size),
      data_per_block_(block_size - dat::kLinkSize),
      block_end_(file_size / block_size * block_size),
      links_(file_size / block_size, pool),
      nodes_kept_(nodes_kept),
      node_bytes_(pool) {
    if (can_want(root, 0)) {
        want_node(root);
    }
}

void StreamIndex::feed(std::uint64_t at, ByteView chunk) {
    if (!links_full_) {
        take_links(at, chunk);
    }
    take_nodes(at, chunk);
}

void StreamIndex::take_links(std::uint64_t at, ByteView chunk) {
    const std::uint64_t end = at + chunk.size();
    while (true) {
        const std::uint64_t start = links_.blocks() * block_size_;
        if (start >= block_end_ || start + cut_seen_ >= end) {
            return;
        }
        if (cut_seen_ == 0 && start + dat::kLinkSize <= end) {
            if (!links_.append(load_u32(chunk, static_cast<std::size_t>(start - at)))) {
                links_full_ = true;
                return;
            }
            continue;
        }
        // The link straddles two pieces: gather its bytes from each.
        const std::uint64_t from = start + cut_seen_;
        const auto count = static_cast<std::size_t>(
            std::min<std::uint64_t>(dat::kLinkSize - cut_seen_, end - from));
        std::memcpy(cut_link_.data() + cut_seen_, chunk.data() + (from - at), count);
        cut_seen_ += count;
        if (cut_seen_ < dat::kLinkSize) {
            return;
        }
        if (!links_.append(load_u32(cut_link_, 0))) {
            links_full_ = true;
            return;
        }
        cut_seen_ = 0;
    }
}

void StreamIndex::take_nodes(std::uint64_t at, ByteView chunk) {
    const std::uint64_t end = at + chunk.size();
    while (!wanted_.empty() && wanted_.begin()->first < end) {
        auto entry = wanted_.extract(wanted_.begin());
        const std::uint64_t block = entry.key();
        Pending& pending = entry.mapped();
        const std::uint64_t share =
            std::min<std::uint64_t>(data_per_block_, dat::kNodeSize - pending.gathered);
        const std::uint64_t from = block + dat::kLinkSize + pending.taken;
        if (from >= end) {
            wanted_.insert(std::move(entry));  // its data begins in the next piece
            return;
        }
        if (!pending.raw) {
            pending.raw = std::make_unique<std::array<std::byte, dat::kNodeSize>>();
        }
        const std::uint64_t until = std::min(block + dat::kLinkSize + share, end);
        std::memcpy(pending.raw->data() + pending.gathered + pending.taken,
                    chunk.data() + (from - at), static_cast<std::size_t>(until - from));
        pending.taken += static_cast<std::size_t>(until - from);
        if (pending.taken < share) {
            wanted_.insert(std::move(entry));  // its data goes on in the next piece
            return;
        }
        pending.gathered += static_cast<std::size_t>(share);
        pending.taken = 0;
        if (pending.gathered == dat::kNodeSize) {
            finish(pending, block);
            continue;
        }
        // The link came before the data, so it is known unless the pool could not keep it; a
        // chain that turns back is left to the walk, which fetches the node on its own.
        const std::uint64_t next = has_link(block) ? links_.at(block / block_size_) : 0;
        if (can_want(next, block)) {
            want(next, std::move(pending));
        } else {
            node_bytes_.resize(node_bytes_.bytes() - kWantedNodeCost);
        }
    }
}

bool StreamIndex::can_want(std::uint64_t candidate, std::uint64_t current) const {
    return candidate > current && candidate % block_size_ == 0 &&
           candidate + block_size_ <= block_end_ && !wanted_.contains(candidate);
}

void StreamIndex::want(std::uint64_t block, Pending pending) {
    wanted_.emplace(block, std::move(pending));
}

bool StreamIndex::want_node(std::uint64_t block) {
    // Nodes leave an eighth of the pool free, twice what the links leave: a node left to the walk
    // costs a read or a few, a link not kept far more.
    const std::size_t left_free =
        node_bytes_.pool() != nullptr ? node_bytes_.pool()->limit() / 8 : 0;
    if (node_bytes_.bytes() + kWantedNodeCost > nodes_kept_ ||
        !node_bytes_.resize(node_bytes_.bytes() + kWantedNodeCost, left_free)) {
        return false;
    }
    known_.insert(block);
    want(block, Pending{block, 0, 0, nullptr});
    return true;
}

void StreamIndex::finish(const Pending& pending, std::uint64_t last_block) {
    DirectoryNode node = decode_node(*pending.raw);
    node_bytes_.resize(node_bytes_.bytes() - dat::kNodeSize + node.bytes_held());
    for (const std::uint32_t child : node.children) {
        if (child != 0 && !known_.contains(child) && can_want(child, last_block) &&
            !want_node(child)) {
            break;
        }
    }
    nodes_.emplace(pending.node, std::move(node));
}

std::optional<DirectoryNode> StreamIndex::hand_over_node(std::uint64_t offset) {
    const auto found = nodes_.find(offset);
    if (found == nodes_.end()) {
        return std::nullopt;
    }
    DirectoryNode node = std::move(found->second);
    nodes_.erase(found);
    known_.erase(offset);
    node_bytes_.resize(node_bytes_.bytes() - kWantCost - node.bytes_held());
    return node;
}

std::size_t StreamIndex::bytes_held() const {
    return links_.bytes_held() + node_bytes_.bytes();
}

}  // namespace terrakiln
