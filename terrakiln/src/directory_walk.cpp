#include "terrakiln/src/directory_walk.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "terrakiln/src/block_claims.hpp"
#include "terrakiln/src/bytes.hpp"
#include "terrakiln/src/dat_layout.hpp"
#include "terrakiln/src/directory_node.hpp"

namespace terrakiln {
namespace {

std::string offset_text(std::uint64_t offset) {
    return "offset " + std::to_string(offset);
}

// A page of the file from a link the read could not keep, read when the chain runs forward: the
// next links of the chain are in it, without a read per block.
constexpr std::size_t kLinkWindow = 4096;

// Kept records are sorted and their repeated ids dropped whenever they double, so that a
// directory that repeats a kept id costs no more than one that does not.
constexpr std::size_t kRecordsCompactedFrom = 1024;

enum class OwnerKind : std::uint8_t { kHeader, kRoot, kNode, kPayload };

struct Owner {
    OwnerKind kind = OwnerKind::kHeader;
    std::uint32_t key = 0;  // a node's offset or a record's id
};

std::string describe(const Owner& owner) {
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

// A problem whose text waits for the holder of `block`, found by the second walk.
struct Unresolved {
    std::size_t problem = 0;  // its index among the listed problems
    std::uint64_t block = 0;
};

class DirectoryWalk {
  public:
    // Finding holders: a second walk that only claims, noting the first owner of each block
    // in `wanted`.
    using Holders = std::map<std::uint64_t, std::optional<Owner>>;

    DirectoryWalk(const ArchiveSource& source, std::uint32_t block_size, StreamIndex& index,
                  const RecordPolicy& policy, MemoryPool* pool, PoolShare claims_share,
                  Holders* holders)
        : source_(source),
          index_(index),
          policy_(policy),
          holders_(holders),
          holders_left_(holders != nullptr ? holders->size() : 0),
          file_size_(source.size()),
          block_size_(block_size),
          data_per_block_(block_size - dat::kLinkSize),
          block_count_(file_size_ / block_size),
          claims_(block_count_),
          claims_share_(std::move(claims_share)),
          path_share_(pool),
          records_share_(pool) {
        // The claims are what the walk cannot go without: a bit a block.
        claims_share_.force(claims_.bytes_held());
        for (std::uint64_t block = 0; block < block_count_ && block * block_size_ < dat::kHeaderEnd;
             ++block) {
            claims_.claim(block);
        }
    }

    WalkResult run(std::uint32_t root) {
        owner_ = Owner{OwnerKind::kRoot, root};
        if (auto node = read_node(root)) {
            push(std::move(*node), root);
            while (!stack_.empty() && !found_all_holders()) {
                step();
            }
        } else {
            result_.complete = false;
        }
        finish_records();
        result_.records = std::move(records_);
        return std::move(result_);
    }

    std::vector<Unresolved> unresolved() { return std::move(unresolved_); }

  private:
    // An inner node is walked in order: child 0, entry 0, child 1, entry 1, ..., child `count`.
    enum class Next : std::uint8_t { kChild, kEntry };

    // One level of the path from the root: its node, unless the pool could not hold it, in which
    // case it is read again when the walk comes back to it.
    struct Frame {
        std::unique_ptr<DirectoryNode> node;
        std::uint32_t offset = 0;
        std::uint16_t index = 0;  // of the child or entry walked next
        Next next = Next::kChild;
    };
    static_assert(sizeof(Frame) <= 16, "a level of the path costs 16 bytes beside its node");

    bool finding_holders() const { return holders_ != nullptr; }
    bool found_all_holders() const { return finding_holders() && holders_left_ == 0; }

    void problem(const std::string& what) { result_.problems.add(describe(owner_) + ": " + what); }

    std::uint64_t link(std::uint64_t offset) {
        if (index_.has_link(offset)) {
            return index_.link(offset);
        }
        if (offset < window_at_ || offset + dat::kLinkSize > window_at_ + window_size_) {
            // A link in the block after the last one asked for is a chain running forward: a page
            // from it holds its next links. Any other is read on its own.
            const bool forward = offset == last_link_ + block_size_;
            window_at_ = offset;
            window_size_ = forward ? static_cast<std::size_t>(std::min<std::uint64_t>(
                                         kLinkWindow, block_count_ * block_size_ - offset))
                                   : dat::kLinkSize;
            window_size_ = std::max<std::size_t>(window_size_, dat::kLinkSize);
            if (!source_.read(window_at_, std::span(window_).first(window_size_))) {
                window_size_ = 0;
                return 0;  // a block that cannot be read is seen as zeros
            }
            ++result_.links_fetched;
        }
        last_link_ = offset;
        return load_u32(std::span(window_).subspan(offset - window_at_), 0);
    }

    // Whether `block` lies in the first `length` blocks of the chain from `first`.
    bool in_chain(std::uint64_t first, std::uint64_t length, std::uint64_t block) {
        std::uint64_t at = first;
        for (std::uint64_t i = 0; i < length && at != 0; ++i) {
            if (at == block) {
                return true;
            }
            at = link(at);
        }
        return false;
    }

    std::uint64_t node_chain_length() const {
        return (dat::kNodeSize + data_per_block_ - 1) / data_per_block_;
    }

    // The words of a problem with a block that is already claimed, naming who holds it: the
    // chain itself, the header, a node on the path, or any other, found by the second walk.
    void clash(std::uint64_t offset, const std::string& where) {
        if (!result_.problems.listing()) {
            result_.problems.add({});
            return;
        }
        if (offset < dat::kHeaderEnd) {
            problem(where + " overlaps the header");
            return;
        }
        if (in_own_chain(offset)) {
            problem(where + " is reached a second time (the chain loops)");
            return;
        }
        if (owner_.kind == OwnerKind::kNode) {
            for (const Frame& frame : stack_) {
                if (in_chain(frame.offset, node_chain_length(), offset)) {
                    const OwnerKind kind =
                        &frame == &stack_.front() ? OwnerKind::kRoot : OwnerKind::kNode;
                    problem(where + " belongs to " + describe(Owner{kind, frame.offset}) +
                            ", which leads to this node (cycle in the tree)");
                    return;
                }
            }
        }
        unresolved_.push_back(Unresolved{result_.problems.listed().size(), offset});
        problem(where + " already belongs to ");
    }

    bool in_own_chain(std::uint64_t offset) {
        if (owner_.kind == OwnerKind::kPayload) {
            return in_chain(chain_first_, chain_length_, offset);
        }
        return std::find(chain_.begin(), chain_.end(), offset) != chain_.end();
    }

    // Checks that `offset` names a whole block of the file that no other chain or node uses,
    // then makes it the current owner's.
    bool claim(std::uint64_t offset) {
        // Built only for a problem: a walk claims every block of the file.
        const auto where = [offset] { return "block at " + offset_text(offset); };
        if (offset % block_size_ != 0) {
            problem(where() + " is not a multiple of the block size " +
                    std::to_string(block_size_));
            return false;
        }
        if (offset + block_size_ > file_size_) {
            problem(where() + " lies outside the file (" + std::to_string(file_size_) + " bytes)");
            return false;
        }
        const std::uint64_t block = offset / block_size_;
        if (claims_.claimed(block)) {
            if (!finding_holders()) {
                clash(offset, where());
            }
            return false;
        }
        claims_.claim(block);
        if (finding_holders()) {
            if (const auto wanted = holders_->find(offset);
                wanted != holders_->end() && !wanted->second) {
                wanted->second = owner_;
                --holders_left_;
            }
        }
        return true;
    }

    std::optional<DirectoryNode> read_node(std::uint32_t offset) {
        chain_.clear();
        std::size_t gathered = 0;
        std::uint64_t block = offset;
        while (true) {
            if (!claim(block)) {
                return std::nullopt;
            }
            if (!finding_holders()) {
                ++result_.blocks_walked;
            }
            chain_.push_back(block);
            gathered += std::min<std::size_t>(data_per_block_, dat::kNodeSize - gathered);
            if (gathered == dat::kNodeSize) {
                break;
            }
            block = link(block);
            if (block == 0) {
                problem("its chain ends after " + std::to_string(gathered) + " of the " +
                        std::to_string(dat::kNodeSize) + " bytes of a node");
                return std::nullopt;
            }
        }
        // The chain is sound and the node's own: the one read gathered it, or it is fetched now.
        std::optional<DirectoryNode> gathered_node =
            finding_holders() ? std::nullopt : index_.hand_over_node(offset);
        DirectoryNode node = gathered_node ? std::move(*gathered_node) : fetch_node(chain_);
        if (node.count > dat::kMaxEntries) {
            problem("entry count " + std::to_string(node.count) + " exceeds the " +
                    std::to_string(dat::kMaxEntries) + " entries a node holds");
            return std::nullopt;
        }
        return node;
    }

    // The chain of the node at `offset`, walked and claimed before.
    std::vector<std::uint64_t> node_chain(std::uint64_t offset) {
        std::vector<std::uint64_t> chain;
        for (std::uint64_t block = offset; chain.size() < node_chain_length() && block != 0;
             block = link(block)) {
            chain.push_back(block);
        }
        return chain;
    }

    // The node whose chain is `chain`, read in runs of contiguous blocks: the read passed these
    // blocks before the walk knew they were a node's, or the pool could not hold the node. A
    // block that cannot be read is seen as zeros.
    DirectoryNode fetch_node(const std::vector<std::uint64_t>& chain) {
        std::array<std::byte, dat::kNodeSize> raw{};
        std::size_t gathered = 0;
        for (std::size_t first = 0; first < chain.size();) {
            std::size_t last = first;
            while (last + 1 < chain.size() && chain[last + 1] == chain[last] + block_size_) {
                ++last;
            }
            const std::size_t blocks = last - first + 1;
            run_.resize(blocks * block_size_);
            const bool read = source_.read(chain[first], run_);
            for (std::size_t i = 0; i < blocks; ++i) {
                const std::size_t take =
                    std::min<std::size_t>(data_per_block_, raw.size() - gathered);
                if (read) {
                    std::copy_n(run_.begin() +
                                    static_cast<std::ptrdiff_t>(i * block_size_ + dat::kLinkSize),
                                take, raw.begin() + static_cast<std::ptrdiff_t>(gathered));
                }
                gathered += take;
            }
            result_.blocks_fetched += blocks;
            first = last + 1;
        }
        return decode_node(raw);
    }

    static std::size_t frame_cost(const DirectoryNode* node) {
        return sizeof(Frame) + (node != nullptr ? sizeof(DirectoryNode) + node->bytes_held() : 0);
    }

    // Makes room in the pool for `bytes` more of the path, letting go of the nodes of the levels
    // nearest the root first (they are needed last); past them, counted beyond the pool.
    void grow_path(std::size_t bytes) {
        while (!path_share_.resize(path_share_.bytes() + bytes)) {
            while (held_from_ + 1 < stack_.size() && !stack_[held_from_].node) {
                ++held_from_;
            }
            if (held_from_ + 1 >= stack_.size()) {
                path_share_.force(path_share_.bytes() + bytes);
                return;
            }
            Frame& frame = stack_[held_from_];
            path_share_.resize(path_share_.bytes() - frame_cost(frame.node.get()) +
                               frame_cost(nullptr));
            frame.node.reset();
        }
    }

    void push(DirectoryNode node, std::uint32_t offset) {
        auto held = std::make_unique<DirectoryNode>(std::move(node));
        grow_path(frame_cost(held.get()));
        stack_.push_back(Frame{std::move(held), offset, 0, Next::kChild});
    }

    void pop() {
        path_share_.resize(path_share_.bytes() - frame_cost(stack_.back().node.get()));
        stack_.pop_back();
        held_from_ = std::min(held_from_, stack_.empty() ? 0 : stack_.size() - 1);
    }

    // The top frame's node, read again if the pool made the walk let go of it.
    const DirectoryNode& top_node() {
        Frame& frame = stack_.back();
        if (!frame.node) {
            auto node = std::make_unique<DirectoryNode>(fetch_node(node_chain(frame.offset)));
            grow_path(frame_cost(node.get()) - frame_cost(nullptr));
            stack_.back().node = std::move(node);
        }
        return *stack_.back().node;
    }

    void step() {
        const DirectoryNode& node = top_node();
        Frame& frame = stack_.back();
        const std::size_t count = node.count;
        const std::uint32_t offset = frame.offset;
        if (!node.has_children()) {
            for (std::size_t i = 0; i < count && !found_all_holders(); ++i) {
                visit(node.entries[i], offset);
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
            frame.index = static_cast<std::uint16_t>(index + 1);
            frame.next = Next::kChild;
            visit(node.entries[index], offset);
            return;
        }
        frame.next = Next::kEntry;
        const std::uint32_t child = node.children[index];
        if (child == 0) {
            owner_ = Owner{stack_.size() == 1 ? OwnerKind::kRoot : OwnerKind::kNode, offset};
            problem("child " + std::to_string(index) +
                    " is missing although the node has children");
            result_.complete = false;
            return;
        }
        owner_ = Owner{OwnerKind::kNode, child};
        auto child_node = read_node(child);
        if (!child_node) {
            result_.complete = false;
            return;
        }
        push(std::move(*child_node), child);  // invalidates `frame` and `node`
    }

    void visit(const NodeEntry& entry, std::uint32_t node_offset) {
        if (!finding_holders()) {
            if (last_id_ && entry.id <= *last_id_) {
                result_.problems.add("record " + hex_id(entry.id) + " in the directory node at " +
                                     offset_text(node_offset) + " does not come after record " +
                                     hex_id(*last_id_) + " (ids must ascend through the tree)");
            }
            last_id_ = std::max(entry.id, last_id_.value_or(0));
        }
        RecordRef record{entry.id, entry.first_block, entry.length, false};
        record.payload_sound = walk_payload(record);
        if (finding_holders()) {
            return;
        }
        if (policy_.passing) {
            policy_.passing(record);
        }
        if (!policy_.keep || policy_.keep(record.id)) {
            keep(record);
        }
    }

    void keep(const RecordRef& record) {
        if (policy_.keep && records_.size() == records_.capacity() &&
            records_.size() >= std::max(kRecordsCompactedFrom, 2 * compacted_)) {
            finish_records();
            compacted_ = records_.size();
        }
        records_.push_back(record);
        records_share_.force(records_.capacity() * sizeof(RecordRef));
    }

    // The kept records by id; of a repeated id, the first walked.
    void finish_records() {
        std::stable_sort(records_.begin(), records_.end(),
                         [](const RecordRef& a, const RecordRef& b) { return a.id < b.id; });
        if (policy_.keep) {
            records_.erase(
                std::unique(records_.begin(), records_.end(),
                            [](const RecordRef& a, const RecordRef& b) { return a.id == b.id; }),
                records_.end());
        }
    }

    bool walk_payload(const RecordRef& record) {
        owner_ = Owner{OwnerKind::kPayload, record.id};
        const std::uint64_t needed = std::max<std::uint64_t>(
            1, (std::uint64_t{record.length} + data_per_block_ - 1) / data_per_block_);
        if (needed > block_count_) {
            problem("length " + std::to_string(record.length) + " does not fit in a file of " +
                    std::to_string(file_size_) + " bytes");
            return false;
        }
        chain_first_ = record.first_block;
        std::uint64_t block = record.first_block;
        for (std::uint64_t i = 0;; ++i) {
            chain_length_ = i;
            if (!claim(block)) {
                return false;
            }
            if (!finding_holders()) {
                ++result_.blocks_walked;
            }
            if (i + 1 == needed) {
                return true;
            }
            block = link(block);
            if (block == 0) {
                problem("its chain ends after " + std::to_string((i + 1) * data_per_block_) +
                        " of " + std::to_string(record.length) + " bytes");
                return false;
            }
        }
    }

    const ArchiveSource& source_;
    StreamIndex& index_;
    const RecordPolicy& policy_;
    Holders* holders_;
    std::size_t holders_left_;
    std::uint64_t file_size_;
    std::uint64_t block_size_;
    std::uint64_t data_per_block_;
    std::uint64_t block_count_;
    BlockClaims claims_;
    PoolShare claims_share_;
    PoolShare path_share_;
    PoolShare records_share_;
    WalkResult result_;
    Owner owner_;
    std::vector<Frame> stack_;
    std::size_t held_from_ = 0;         // levels below it hold no node
    std::vector<std::uint64_t> chain_;  // blocks of the node being read
    std::uint64_t chain_first_ = 0;     // of the payload being walked, and its blocks so far
    std::uint64_t chain_length_ = 0;
    std::vector<std::byte> run_;  // contiguous blocks read again
    std::array<std::byte, kLinkWindow> window_{};
    std::uint64_t window_at_ = 0;
    std::size_t window_size_ = 0;
    std::uint64_t last_link_ = 0;  // the last link read again, for telling a forward chain
    std::vector<RecordRef> records_;
    std::size_t compacted_ = 0;
    std::vector<Unresolved> unresolved_;
    std::optional<std::uint32_t> last_id_;
};

}  // namespace

WalkResult walk_directory(const ArchiveSource& source, std::uint32_t block_size, std::uint32_t root,
                          StreamIndex& index, const RecordPolicy& policy, MemoryPool* pool,
                          PoolShare claims) {
    auto walk = std::make_unique<DirectoryWalk>(source, block_size, index, policy, pool,
                                                std::move(claims), nullptr);
    WalkResult result = walk->run(root);
    const std::vector<Unresolved> unresolved = walk->unresolved();
    walk.reset();
    if (unresolved.empty()) {
        return result;
    }
    DirectoryWalk::Holders holders;
    for (const Unresolved& problem : unresolved) {
        holders.emplace(problem.block, std::nullopt);
    }
    {
        const RecordPolicy none;
        DirectoryWalk again(source, block_size, index, none, pool, PoolShare(pool), &holders);
        const WalkResult replay = again.run(root);
        result.blocks_fetched += replay.blocks_fetched;
        result.links_fetched += replay.links_fetched;
    }
    for (const Unresolved& problem : unresolved) {
        const auto& holder = holders.at(problem.block);
        result.problems.append_to(problem.problem,
                                  holder ? describe(*holder) : "another chain or node");
    }
    return result;
}

std::size_t claims_cost(std::uint64_t blocks) {
    return BlockClaims(0).bytes_held() + static_cast<std::size_t>((blocks + 63) / 64 * 8);
}

}  // namespace terrakiln
