#include "terrakiln/src/dat_archive.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "terrakiln/src/block_claims.hpp"
#include "terrakiln/src/directory_node.hpp"
#include "terrakiln/src/stream_index.hpp"

namespace terrakiln {
namespace {

std::string offset_text(std::uint64_t offset) {
    return "offset " + std::to_string(offset);
}

}  // namespace

// Walks the directory of one archive after its one read, claiming every block it goes through for
// the chain or node that uses it.
class DirectoryWalk {
  public:
    DirectoryWalk(DatArchive& archive, std::uint32_t block_size, StreamIndex& index)
        : archive_(archive),
          index_(index),
          file_size_(archive.source_->size()),
          block_size_(block_size),
          data_per_block_(block_size - dat::kLinkSize),
          block_count_(file_size_ / block_size) {
        // The header's blocks belong to no chain.
        owners_.push_back(Owner{OwnerKind::kHeader, 0, false});
        for (std::uint64_t block = 0; block < block_count_ && block * block_size_ < dat::kHeaderEnd;
             ++block) {
            claims_.claim(block, 0);
        }
    }

    void run(std::uint32_t root) {
        const std::size_t owner = add_owner(OwnerKind::kRoot, root);
        auto node = read_node(root, owner);
        if (!node) {
            return;
        }
        stack_.push_back(Frame{*node, root, owner, 0, Next::kChild});
        while (!stack_.empty()) {
            step();
        }
        archive_.complete_ = complete_;
    }

  private:
    enum class OwnerKind : std::uint8_t { kHeader, kRoot, kNode, kPayload };

    struct Owner {
        OwnerKind kind;
        std::uint32_t key;  // a node's offset or a record's id
        bool on_path;       // a node between the root and the node being walked
    };

    // An inner node is walked in order: child 0, entry 0, child 1, entry 1, ..., child `count`.
    enum class Next : std::uint8_t { kChild, kEntry };

    struct Frame {
        DirectoryNode node;
        std::uint32_t offset;
        std::size_t owner;
        std::size_t index;  // of the child or entry walked next
        Next next;
    };

    std::size_t add_owner(OwnerKind kind, std::uint32_t key) {
        owners_.push_back(Owner{kind, key, kind == OwnerKind::kRoot || kind == OwnerKind::kNode});
        return owners_.size() - 1;
    }

    static std::string describe(const Owner& owner) {
        switch (owner.kind) {
            case OwnerKind::kHeader:
                return "the header";
            case OwnerKind::kRoot:
                return "root directory node at " + offset_text(owner.key);
            case OwnerKind::kNode:
                return "directory node at " + offset_text(owner.key);
            case OwnerKind::kPayload:
                break;
        }
        return "payload of record " + hex_id(owner.key);
    }

    void problem(std::size_t owner, const std::string& what) {
        archive_.problems_.add(describe(owners_[owner]) + ": " + what);
    }

    // Checks that `offset` names a whole block of the file that no other chain or node uses,
    // then makes it `owner`'s.
    bool claim(std::uint64_t offset, std::size_t owner) {
        // Built only for a problem: a walk claims every block of the file.
        const auto where = [offset] { return "block at " + offset_text(offset); };
        if (offset % block_size_ != 0) {
            problem(owner, where() + " is not a multiple of the block size " +
                               std::to_string(block_size_));
            return false;
        }
        if (offset + block_size_ > file_size_) {
            problem(owner,
                    where() + " lies outside the file (" + std::to_string(file_size_) + " bytes)");
            return false;
        }
        const std::uint64_t block = offset / block_size_;
        if (const auto held = claims_.owner_of(block)) {
            const std::size_t holder = *held;
            const Owner& other = owners_[holder];
            if (holder == owner) {
                problem(owner, where() + " is reached a second time (the chain loops)");
            } else if (other.kind == OwnerKind::kHeader) {
                problem(owner, where() + " overlaps the header");
            } else if (other.on_path && owners_[owner].kind == OwnerKind::kNode) {
                problem(owner, where() + " belongs to " + describe(other) +
                                   ", which leads to this node (cycle in the tree)");
            } else {
                problem(owner, where() + " already belongs to " + describe(other));
            }
            return false;
        }
        claims_.claim(block, static_cast<std::uint32_t>(owner));
        return true;
    }

    std::optional<DirectoryNode> read_node(std::uint32_t offset, std::size_t owner) {
        chain_.clear();
        std::size_t gathered = 0;
        std::uint64_t block = offset;
        while (true) {
            if (!claim(block, owner)) {
                return std::nullopt;
            }
            ++archive_.blocks_read_;
            chain_.push_back(block);
            gathered += std::min<std::size_t>(data_per_block_, dat::kNodeSize - gathered);
            if (gathered == dat::kNodeSize) {
                break;
            }
            block = index_.link(block);
            if (block == 0) {
                problem(owner, "its chain ends after " + std::to_string(gathered) + " of the " +
                                   std::to_string(dat::kNodeSize) + " bytes of a node");
                return std::nullopt;
            }
        }
        // The chain is sound and the node's own: the one read gathered it, or it is fetched now.
        std::optional<DirectoryNode> gathered_node = index_.take_node(offset);
        DirectoryNode node = gathered_node ? std::move(*gathered_node) : fetch_node();
        if (node.count > dat::kMaxEntries) {
            problem(owner, "entry count " + std::to_string(node.count) + " exceeds the " +
                               std::to_string(dat::kMaxEntries) + " entries a node holds");
            return std::nullopt;
        }
        return node;
    }

    // The node whose chain is chain_, read block by block: the read passed these blocks before
    // the walk knew they were a node's. A block that cannot be read is seen as zeros.
    DirectoryNode fetch_node() {
        std::array<std::byte, dat::kNodeSize> raw{};
        std::size_t gathered = 0;
        for (const std::uint64_t block : chain_) {
            const std::size_t take = std::min<std::size_t>(data_per_block_, raw.size() - gathered);
            const std::span<std::byte> into = std::span(raw).subspan(gathered, take);
            if (!archive_.source_->read(block + dat::kLinkSize, into)) {
                std::fill(into.begin(), into.end(), std::byte{0});
            }
            ++archive_.blocks_fetched_;
            gathered += take;
        }
        return decode_node(raw);
    }

    void step() {
        Frame& frame = stack_.back();
        const std::size_t count = frame.node.count;
        if (!frame.node.has_children()) {
            for (std::size_t i = 0; i < count; ++i) {
                visit(frame.node.entries[i], frame.offset);
            }
            pop();
            return;
        }
        const std::size_t index = frame.index;
        if (frame.next == Next::kEntry) {
            if (index == count) {
                pop();  // the last child was walked
                return;
            }
            frame.index = index + 1;
            frame.next = Next::kChild;
            visit(frame.node.entries[index], frame.offset);
            return;
        }
        frame.next = Next::kEntry;
        const std::uint32_t child = frame.node.children[index];
        if (child == 0) {
            problem(frame.owner, "child " + std::to_string(index) +
                                     " is missing although the node has children");
            complete_ = false;
            return;
        }
        const std::size_t owner = add_owner(OwnerKind::kNode, child);
        auto node = read_node(child, owner);
        if (!node) {
            owners_[owner].on_path = false;
            complete_ = false;
            return;
        }
        stack_.push_back(Frame{*node, child, owner, 0, Next::kChild});  // invalidates `frame`
    }

    void pop() {
        owners_[stack_.back().owner].on_path = false;
        stack_.pop_back();
    }

    void visit(const NodeEntry& entry, std::uint32_t node_offset) {
        if (last_id_ && entry.id <= *last_id_) {
            archive_.problems_.add("record " + hex_id(entry.id) + " in the directory node at " +
                                   offset_text(node_offset) + " does not come after record " +
                                   hex_id(*last_id_) + " (ids must ascend through the tree)");
        }
        last_id_ = std::max(entry.id, last_id_.value_or(0));
        RecordRef record{entry.id, entry.first_block, entry.length, false};
        record.payload_sound = walk_payload(record);
        archive_.records_.push_back(record);
    }

    bool walk_payload(const RecordRef& record) {
        const std::size_t owner = add_owner(OwnerKind::kPayload, record.id);
        const std::uint64_t needed = std::max<std::uint64_t>(
            1, (std::uint64_t{record.length} + data_per_block_ - 1) / data_per_block_);
        if (needed > block_count_) {
            problem(owner, "length " + std::to_string(record.length) +
                               " does not fit in a file of " + std::to_string(file_size_) +
                               " bytes");
            return false;
        }
        std::uint64_t block = record.first_block;
        for (std::uint64_t i = 0;; ++i) {
            if (!claim(block, owner)) {
                return false;
            }
            ++archive_.blocks_read_;
            if (i + 1 == needed) {
                return true;
            }
            block = index_.link(block);
            if (block == 0) {
                problem(owner, "its chain ends after " + std::to_string((i + 1) * data_per_block_) +
                                   " of " + std::to_string(record.length) + " bytes");
                return false;
            }
        }
    }

    DatArchive& archive_;
    StreamIndex& index_;
    std::uint64_t file_size_;
    std::uint64_t block_size_;
    std::uint64_t data_per_block_;
    std::uint64_t block_count_;
    // Each block read, with the index of its owner in owners_.
    BlockClaims claims_;
    std::vector<Owner> owners_;
    std::vector<Frame> stack_;
    std::vector<std::uint64_t> chain_;  // blocks of the node being read
    std::optional<std::uint32_t> last_id_;
    bool complete_ = true;
};

DatArchive DatArchive::scan(ByteView bytes) {
    return scan(std::make_shared<MemorySource>(bytes));
}

DatArchive DatArchive::scan(std::shared_ptr<const ArchiveSource> source, const PieceSink& sink,
                            std::size_t buffer_size) {
    DatArchive archive;
    archive.source_ = std::move(source);
    const std::uint64_t size = archive.source_->size();
    std::optional<StreamIndex> index;
    std::uint32_t root = 0;
    bool header_seen = false;
    // The header is in the first piece: the buffer holds at least the header's bytes.
    buffer_size = std::max(buffer_size, dat::kHeaderEnd);
    stream_in_order(*archive.source_, buffer_size, [&](std::uint64_t at, ByteView piece) {
        if (sink && !sink(piece)) {
            return false;
        }
        if (at == 0) {
            header_seen = true;
            root = archive.check_header(piece);
            if (archive.walked_) {
                index.emplace(size, archive.block_size_, root);
            }
        }
        if (index) {
            index->take(at, piece);
            if (index->over_budget()) {
                // Nothing of this archive can be walked; the read goes on without the index, so
                // the digest (shown by verify) is still that of the whole file.
                archive.refuse_over_budget(index->links_end());
                index.reset();
            }
        }
        return true;
    });
    if (index) {
        DirectoryWalk(archive, archive.block_size_, *index).run(root);
        std::stable_sort(archive.records_.begin(), archive.records_.end(),
                         [](const RecordRef& a, const RecordRef& b) { return a.id < b.id; });
    } else if (!header_seen && size == 0) {
        archive.check_header({});
    }
    return archive;
}

void DatArchive::refuse_over_budget(std::uint64_t links_end) {
    walked_ = false;
    problems_.add(
        "the links of its blocks follow no pattern over so many blocks (a chain in random "
        "order) that keeping them for the walk would take more than " +
        std::to_string(IndexBudget{}.links >> 20U) + " MiB by " + offset_text(links_end) +
        "; the archive is refused without its walk");
}

std::uint32_t DatArchive::check_header(ByteView header) {
    const std::uint64_t size = source_->size();
    ProblemList& problems = problems_;
    if (size < dat::kHeaderEnd) {
        problems.add("the file is " + std::to_string(size) +
                     " bytes long, too short to hold the header at offsets " +
                     std::to_string(dat::kMagicAt) + " to " + std::to_string(dat::kHeaderEnd - 1));
        return 0;
    }
    const std::uint32_t magic = load_u32(header, dat::kMagicAt);
    if (magic != dat::kMagic) {
        problems.add("header magic at " + offset_text(dat::kMagicAt) + " is " + hex_id(magic) +
                     ", expected " + hex_id(dat::kMagic));
        return 0;
    }
    const std::uint32_t block_size = load_u32(header, dat::kBlockSizeAt);
    if (block_size <= dat::kLinkSize) {
        problems.add("header block size " + std::to_string(block_size) +
                     " leaves no room for data after a block's 4-byte link");
        return 0;
    }
    block_size_ = block_size;
    const std::uint32_t file_size = load_u32(header, dat::kFileSizeAt);
    if (file_size != size) {
        problems.add("header gives the file size as " + std::to_string(file_size) +
                     " bytes, but the file is " + std::to_string(size) + " bytes long");
    }
    if (size % block_size != 0) {
        problems.add("the file size " + std::to_string(size) + " is not a whole number of " +
                     std::to_string(block_size) + "-byte blocks (its last block is cut short)");
    }
    walked_ = true;
    return load_u32(header, dat::kRootAt);
}

const RecordRef* DatArchive::find(std::uint32_t id) const {
    const auto found = std::lower_bound(
        records_.begin(), records_.end(), id,
        [](const RecordRef& record, std::uint32_t wanted) { return record.id < wanted; });
    return found != records_.end() && found->id == id ? &*found : nullptr;
}

std::optional<std::vector<std::byte>> DatArchive::payload(const RecordRef& record) const {
    return payload_prefix(record, record.length);
}

std::optional<std::vector<std::byte>> DatArchive::payload_prefix(const RecordRef& record,
                                                                 std::size_t limit) const {
    if (!record.payload_sound || block_size_ <= dat::kLinkSize) {
        return std::nullopt;
    }
    const std::size_t data_per_block = block_size_ - dat::kLinkSize;
    std::vector<std::byte> out(std::min<std::size_t>(record.length, limit));
    std::size_t copied = 0;
    std::uint64_t block = record.first_block;
    std::array<std::byte, dat::kLinkSize> link{};
    // Each pass copies at least one byte, so the loop ends even on a chain that was not walked.
    while (copied < out.size()) {
        // A link of 0 ends a chain: the header's blocks never carry payload.
        if (block < dat::kHeaderEnd || block % block_size_ != 0 ||
            block + block_size_ > source_->size()) {
            return std::nullopt;
        }
        const std::size_t take = std::min(data_per_block, out.size() - copied);
        if (!source_->read(block + dat::kLinkSize, std::span(out).subspan(copied, take))) {
            return std::nullopt;
        }
        copied += take;
        if (copied < out.size()) {
            if (!source_->read(block, link)) {
                return std::nullopt;
            }
            block = load_u32(link, 0);
        }
    }
    return out;
}

}  // namespace terrakiln
