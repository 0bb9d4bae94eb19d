/*
 * Builds block-chained archive images whose directory is a B-tree, either in memory or straight
 * into a mapped file, and lets single fields be read or overwritten afterwards. Both ways share
 * one path: the options are checked, the tree and the block chains are laid out with no bytes
 * written, and the size that results is used to obtain zeroed storage, which is then filled. The
 * order matters, because filling takes its pointers from the finished chains and leaves untouched
 * bytes as zero. The accessors find fields through the chains recorded in the image, not by
 * following links in the bytes.
 */
#include "terrakiln/tests/dat_builder.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>

namespace terrakiln::testing {
namespace {

// Blocks start at the first multiple of the block size at or past this offset: block 1 for
// 1024-byte blocks, block 2 (offset 512) for 256-byte ones.
constexpr std::uint64_t kHeaderEnd = 400;

// Stores the value least significant byte first, whatever the host's byte order.
void put_u32(std::span<std::byte> bytes, std::uint64_t offset, std::uint32_t value) {
    if (offset + 4 > bytes.size()) {
        throw std::out_of_range("put_u32: offset past the end");
    }
    for (unsigned i = 0; i < 4; ++i) {
        bytes[offset + i] = static_cast<std::byte>(value >> (8 * i));
    }
}

std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) {
    return (a + b - 1) / b;
}

// Levels a tree of fan-out m needs for n records.
std::size_t levels_for(std::size_t n, std::size_t m) {
    // With every node full, one more level turns a capacity of C into C * (m + 1) + m: m + 1
    // subtrees of C records and m separators between them. For m = 2 that gives 2, 8, 26, so 9
    // records need 3 levels. Zero records still count as one level.
    std::size_t levels = 1;
    std::uint64_t capacity = m;
    while (capacity < n) {
        capacity = capacity * (m + 1) + m;
        ++levels;
    }
    return levels;
}

// Turns sorted records into tree nodes and block chains inside the image. It keeps references to
// the records and the image, so both must outlive it, and the image's block size and payload slots
// must be set before place() runs.
class Layout {
  public:
    Layout(const std::vector<RecordShape>& records, const BuildOptions& options, DatImage& image)
        : records_(records),
          m_(options.entries_per_node),
          image_(image),
          data_per_block_(options.block_size - 4),
          next_block_(ceil_div(kHeaderEnd, options.block_size)) {}

    // The tree has to exist before blocks are handed out, because the chains are allocated by
    // walking its nodes. Reordering comes last, since it needs the final number of blocks.
    void place(const BuildOptions& options) {
        const std::uint64_t first = next_block_;
        if (options.spine) {
            build_spine(0, records_.size(), 0);
        } else {
            build(0, records_.size(), 0);
        }
        if (options.order == BlockOrder::kChildrenFirst) {
            place_children_first(0);
        } else {
            // Nodes were made parent before children, the order they are filled in.
            for (BuiltNode& node : image_.nodes) {
                node.blocks = allocate(node_blocks());
            }
            if (options.order == BlockOrder::kInterleaved) {
                place_payloads_in_pairs();
            } else {
                for (std::size_t i = 0; i < records_.size(); ++i) {
                    image_.payloads[i].blocks = allocate(payload_blocks(i));
                }
            }
        }
        reorder(options.order, first);
    }

    // Counts the blocks set aside for the header too, so multiplying by the block size gives the
    // whole file's size. Reordering only permutes blocks and leaves this number alone.
    std::uint64_t blocks_used() const { return next_block_; }

  private:
    // With 1024-byte blocks a node's 1716 bytes need two blocks of 1020 data bytes each.
    std::uint64_t node_blocks() const { return ceil_div(kNodeBytes, data_per_block_); }

    std::uint64_t payload_blocks(std::size_t record) const {
        // An empty payload still gets one block, because its directory entry takes the first block
        // of the chain.
        return std::max<std::uint64_t>(1, ceil_div(records_[record].length, data_per_block_));
    }

    std::vector<std::uint64_t> allocate(std::uint64_t count) {
        std::vector<std::uint64_t> blocks;
        blocks.reserve(count);
        for (std::uint64_t i = 0; i < count; ++i) {
            // Chains hold byte offsets, not block numbers.
            blocks.push_back(next_block_++ * image_.block_size);
        }
        return blocks;
    }

    void place_children_first(std::size_t node) {
        for (const std::size_t child : image_.nodes[node].children) {
            place_children_first(child);
        }
        // The node's own blocks come after its entries' payloads, which gives the post-order:
        // subtrees, payloads, node.
        for (const std::size_t record : entries_[node]) {
            image_.payloads[record].blocks = allocate(payload_blocks(record));
        }
        image_.nodes[node].blocks = allocate(node_blocks());
    }

    void place_payloads_in_pairs() {
        for (std::size_t i = 0; i < records_.size(); i += 2) {
            // With an odd number of records the last one has no partner and gets a plain
            // consecutive chain.
            if (i + 1 == records_.size()) {
                image_.payloads[i].blocks = allocate(payload_blocks(i));
                break;
            }
            std::vector<std::uint64_t>& a = image_.payloads[i].blocks;
            std::vector<std::uint64_t>& b = image_.payloads[i + 1].blocks;
            const std::uint64_t a_count = payload_blocks(i);
            const std::uint64_t b_count = payload_blocks(i + 1);
            // For chains of 3 and 1 blocks the order is a, b, a, a: once the shorter chain is
            // complete, the longer one takes each following block.
            for (std::uint64_t k = 0; k < std::max(a_count, b_count); ++k) {
                if (k < a_count) {
                    a.push_back(next_block_++ * image_.block_size);
                }
                if (k < b_count) {
                    b.push_back(next_block_++ * image_.block_size);
                }
            }
        }
    }

    // Moves the n-th block filled (counting from `first`) to where `order` puts it.
    void reorder(BlockOrder order, std::uint64_t first) {
        const std::uint64_t n = next_block_ - first;
        // place[i] is the new position of the i-th allocated block. It must stay a permutation of
        // 0..n-1, or two chains would share a block.
        std::vector<std::uint64_t> place(n);
        for (std::uint64_t i = 0; i < n; ++i) {
            switch (order) {
                case BlockOrder::kAlternating:
                    // For n = 5 the positions are 0, 3, 1, 4, 2. Rounding the first half up leaves
                    // room for the extra even index when n is odd.
                    place[i] = i % 2 == 0 ? i / 2 : (n + 1) / 2 + i / 2;
                    break;
                case BlockOrder::kBackward:
                    place[i] = n - 1 - i;
                    break;
                case BlockOrder::kInOrder:
                case BlockOrder::kRandom:
                case BlockOrder::kInterleaved:
                case BlockOrder::kChildrenFirst:
                    // Interleaved and children-first orders were already produced during
                    // allocation, so they stay put here. The random order starts from this
                    // identity and is shuffled below.
                    place[i] = i;
                    break;
            }
        }
        if (order == BlockOrder::kRandom) {
            std::mt19937_64 random(29);
            std::shuffle(place.begin(), place.end(), random);
        }
        const auto move = [&](std::vector<std::uint64_t>& blocks) {
            for (std::uint64_t& offset : blocks) {
                // Offsets become indices relative to the first block and back again. With
                // 1024-byte blocks, first = 1, n = 4 and backward order, offset 2048 is index 1,
                // moves to position 2 and becomes 3072.
                offset = (first + place[offset / image_.block_size - first]) * image_.block_size;
            }
        };
        for (BuiltNode& node : image_.nodes) {
            move(node.blocks);
        }
        for (BuiltPayload& payload : image_.payloads) {
            move(payload.blocks);
        }
    }

    // Grows image_.nodes and entries_ together so one index serves both. The push can reallocate,
    // so callers keep the index and never a reference to a node across a call that builds more
    // nodes.
    std::size_t new_node(std::size_t depth) {
        image_.nodes.push_back(BuiltNode{{}, depth, {}, {}});
        entries_.emplace_back();
        return image_.nodes.size() - 1;
    }

    // Records [lo, hi) become a spine: a node holding record hi - 2, with the spine of
    // [lo, hi - 2) as its first child and a leaf of record hi - 1 as its second.
    std::size_t build_spine(std::size_t lo, std::size_t hi, std::size_t depth) {
        // Each step uses up two records, so an even count ends in an empty range and thus an empty
        // leaf. Five records give a root holding record 3, below it a node holding record 1, and
        // leaves for records 0, 2 and 4.
        if (hi - lo <= 1) {
            return build(lo, hi, depth);
        }
        const std::size_t index = new_node(depth);
        const std::size_t first = build_spine(lo, hi - 2, depth + 1);
        image_.nodes[index].children.push_back(first);
        add_entry(index, hi - 2);
        const std::size_t second = build(hi - 1, hi, depth + 1);
        image_.nodes[index].children.push_back(second);
        return index;
    }

    // Records [lo, hi) become the subtree of a new node; returns its index.
    std::size_t build(std::size_t lo, std::size_t hi, std::size_t depth) {
        // The node is created before its subtrees, which puts the root at index 0 and each parent
        // before its children.
        const std::size_t index = new_node(depth);
        const std::size_t n = hi - lo;
        if (n <= m_) {
            for (std::size_t i = lo; i < hi; ++i) {
                add_entry(index, i);
            }
            return index;
        }
        // Split into c subtrees of at most `capacity` records around c - 1 separators.
        std::uint64_t capacity = m_;
        // Stops one level short of the tree's height, so capacity ends as what a full child
        // subtree can hold. For n = 10 and m_ = 2 the tree needs 3 levels and capacity becomes 8.
        for (std::size_t level = 2; level < levels_for(n, m_); ++level) {
            capacity = capacity * (m_ + 1) + m_;
        }
        // c subtrees and their c - 1 separators hold at most c * (capacity + 1) - 1 records, hence
        // the added ones. For n = 10 and capacity 8 this is ceil(11 / 9) = 2. Since n fits the
        // chosen height, c never exceeds m_ + 1 and the separators fit in one node.
        const std::size_t c = ceil_div(n + 1, capacity + 1);
        const std::size_t rest = n - (c - 1);
        std::size_t at = lo;
        for (std::size_t child = 0; child < c; ++child) {
            // The first rest % c children take one extra record. With 9 records left for 2
            // children the sizes are 5 and 4, and record lo + 5 is the separator. A child may be
            // empty: 2 records at fan-out 1 give sizes 1 and 0.
            const std::size_t size = rest / c + (child < rest % c ? 1 : 0);
            const std::size_t built = build(at, at + size, depth + 1);
            image_.nodes[index].children.push_back(built);
            at += size;
            if (child + 1 < c) {
                // The separator is the record right after the child just built, which keeps the
                // tree in id order.
                add_entry(index, at++);
            }
        }
        return index;
    }

    void add_entry(std::size_t node, std::size_t record) {
        image_.payloads[record].node = node;
        // The slot is the number of ids already in the node, so it must be read before the id is
        // added.
        image_.payloads[record].slot = image_.nodes[node].ids.size();
        image_.nodes[node].ids.push_back(records_[record].id);
        entries_[node].push_back(record);
    }

    const std::vector<RecordShape>& records_;
    std::size_t m_;
    DatImage& image_;
    // The first four bytes of each block hold the link to the next one, so this is the block size
    // less 4.
    std::uint64_t data_per_block_;
    std::uint64_t next_block_;
    std::vector<std::vector<std::size_t>> entries_;  // per node, its entries' record indices
};

// Writes data along a chain, each block starting with the offset of its successor. Space behind
// the end of the data is not touched, so it keeps the zeros the file began with.
void scatter(std::span<std::byte> file, std::uint32_t block_size,
             const std::vector<std::uint64_t>& blocks, std::span<const std::byte> data) {
    const std::uint64_t per_block = block_size - 4;
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        // A link of 0 ends the chain. No block can have that offset, because the header occupies
        // it.
        put_u32(file, blocks[b],
                b + 1 < blocks.size() ? static_cast<std::uint32_t>(blocks[b + 1]) : 0);
        const std::uint64_t from = b * per_block;
        // Guards the subtraction below from wrapping; an empty payload reaches this with one block
        // and no data, and gets only its link.
        if (from < data.size()) {
            std::memcpy(file.data() + blocks[b] + 4, data.data() + from,
                        std::min(per_block, data.size() - from));
        }
    }
}

void check_options(const BuildOptions& options) {
    // A block of 4 bytes would have no room for data and lead to a division by zero. At 61 entries
    // a node is exactly full: 62 child pointers of 4 bytes end at 248, where the count sits, and
    // 252 + 61 * 24 = 1716.
    if (options.block_size <= 4 || options.entries_per_node == 0 || options.entries_per_node > 61) {
        throw std::invalid_argument("build_dat: block size must exceed 4, fan-out be 1..61");
    }
}

// The image's tree and chains for `records` (sorted by id), without its bytes; returns the
// file's size.
std::uint64_t lay_out(DatImage& image, const std::vector<RecordShape>& records,
                      const BuildOptions& options) {
    // Layout multiplies by this block size and writes to payloads by index, so both must be ready
    // before it is constructed.
    image.block_size = options.block_size;
    image.payloads.resize(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        image.payloads[i].id = records[i].id;
    }
    Layout layout(records, options, image);
    layout.place(options);
    const std::uint64_t size = layout.blocks_used() * options.block_size;
    // Links, entries and the file size field are 32 bits wide, so a larger file could not be
    // addressed.
    if (size > 0xFFFFFFFFULL) {
        throw std::invalid_argument("build_dat: the archive would exceed 4 GiB");
    }
    return size;
}

// Writes the laid-out image into `file` (zeros, the file's size): the header, every node with
// its children and entries, every payload as `payload` gives it.
void fill(std::span<std::byte> file, const DatImage& image, const std::vector<RecordShape>& records,
          const std::function<std::span<const std::byte>(std::size_t)>& payload) {
    put_u32(file, kMagicField, 0x5442);
    put_u32(file, kBlockSizeField, image.block_size);
    put_u32(file, kFileSizeField, static_cast<std::uint32_t>(file.size()));
    put_u32(file, 332, 1);
    // nodes[0] exists even without records, since an empty range still builds one node. The
    // pointer is read from the chain after reordering, so the root need not be the file's first
    // block.
    put_u32(file, kRootField, static_cast<std::uint32_t>(image.nodes[0].blocks[0]));
    // Groups record indices by node once, so the loop below need not search all payloads for every
    // node.
    std::vector<std::vector<std::size_t>> entries(image.nodes.size());
    for (std::size_t i = 0; i < image.payloads.size(); ++i) {
        entries[image.payloads[i].node].push_back(i);
    }
    Bytes raw(kNodeBytes);
    for (std::size_t n = 0; n < image.nodes.size(); ++n) {
        const BuiltNode& node = image.nodes[n];
        // The buffer is reused, so children and entries of the previous node must be cleared out.
        std::fill(raw.begin(), raw.end(), std::byte{0});
        for (std::size_t c = 0; c < node.children.size(); ++c) {
            put_u32(raw, 4 * c,
                    static_cast<std::uint32_t>(image.nodes[node.children[c]].blocks[0]));
        }
        put_u32(raw, kNodeCountField, static_cast<std::uint32_t>(node.ids.size()));
        for (const std::size_t i : entries[n]) {
            const BuiltPayload& built = image.payloads[i];
            // Slot 2 starts at 252 + 2 * 24 = 300, which puts its id at 304, its first block at
            // 308 and its length at 312. The entry's other words stay zero.
            const std::size_t entry = kNodeEntriesField + built.slot * kEntryBytes;
            put_u32(raw, entry + 4, built.id);
            put_u32(raw, entry + 8, static_cast<std::uint32_t>(built.blocks[0]));
            put_u32(raw, entry + 12, records[i].length);
        }
        scatter(file, image.block_size, node.blocks, raw);
    }
    for (std::size_t i = 0; i < records.size(); ++i) {
        // The span only has to stay valid until scatter returns; the next call may reuse the
        // storage behind it.
        const std::span<const std::byte> data = payload(i);
        // The chain was sized from the recorded length, so longer data could be cut off and
        // shorter data would disagree with the length in its entry.
        if (data.size() != records[i].length) {
            throw std::invalid_argument("build_dat: a payload is not as long as its record says");
        }
        scatter(file, image.block_size, image.payloads[i].blocks, data);
    }
}

// An archive file of a fixed size, mapped for writing; unmapped and closed when it goes.
class MappedFile {
  public:
    MappedFile(const std::filesystem::path& path, std::uint64_t size) : path_(path) {
        // O_TRUNC drops earlier contents, so the space reserved next reads as zeros, as fill()
        // expects.
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd_ < 0) {
            fail("cannot create", errno);
        }
        // Space reserved up front, so a full disk is an error here and not a SIGBUS later.
        if (const int error = ::posix_fallocate(fd_, 0, static_cast<off_t>(size)); error != 0) {
            fail("cannot reserve space for", error);
        }
        // MAP_SHARED makes stores reach the file; a private mapping would keep them in memory.
        void* map = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
        if (map == MAP_FAILED) {
            fail("cannot map", errno);
        }
        // From here on a non-empty span means that the mapping is still owned and must be
        // released.
        bytes_ = {static_cast<std::byte*>(map), size};
    }
    // A copy would unmap and close the same resources a second time.
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    // Releases whatever finish() has not, for instance when filling throws. Errors are ignored
    // here, and the partly written file stays on disk.
    ~MappedFile() {
        if (!bytes_.empty()) {
            ::munmap(bytes_.data(), bytes_.size());
        }
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }

    std::span<std::byte> bytes() const { return bytes_; }

    // Writes the mapping back and closes the file, so that an error shows here.
    void finish() {
        const int synced = ::msync(bytes_.data(), bytes_.size(), MS_SYNC);
        // Saved at once because munmap may overwrite errno.
        const int error = errno;
        ::munmap(bytes_.data(), bytes_.size());
        // Cleared before a possible throw so the destructor does not unmap again; the descriptor
        // is still open then and is closed there.
        bytes_ = {};
        if (synced != 0) {
            fail("cannot write", error);
        }
        // fd_ becomes -1 before the result is known, so a failed close is not repeated by the
        // destructor.
        const int closed = ::close(std::exchange(fd_, -1));
        if (closed != 0) {
            fail("cannot write", errno);
        }
    }

  private:
    // Takes the error number as an argument because posix_fallocate returns its error instead of
    // setting errno.
    [[noreturn]] void fail(const char* what, int error) const {
        throw std::runtime_error(std::string(what) + " " + path_.string() + ": " +
                                 std::strerror(error));
    }

    std::filesystem::path path_;
    int fd_ = -1;
    std::span<std::byte> bytes_;
};

}  // namespace

Bytes bytes_of(std::string_view text) {
    Bytes bytes;
    for (const char c : text) {
        bytes.push_back(static_cast<std::byte>(c));
    }
    return bytes;
}

// Takes the records by value, so sorting leaves the caller's list alone. Duplicate ids are
// accepted and keep their given order.
DatImage build_dat(std::vector<BuildRecord> records, const BuildOptions& options) {
    check_options(options);
    std::stable_sort(records.begin(), records.end(),
                     [](const BuildRecord& a, const BuildRecord& b) { return a.id < b.id; });
    std::vector<RecordShape> shapes;
    shapes.reserve(records.size());
    for (const BuildRecord& record : records) {
        shapes.push_back({record.id, static_cast<std::uint32_t>(record.payload.size())});
    }
    DatImage image;
    // lay_out fills in nodes and payloads and returns the size before assign allocates the zeroed
    // bytes.
    image.bytes.assign(lay_out(image, shapes, options), std::byte{0});
    fill(image.bytes, image, shapes,
         [&](std::size_t i) { return std::span<const std::byte>(records[i].payload); });
    return image;
}

DatImage write_dat(const std::filesystem::path& path, const std::vector<RecordShape>& records,
                   const PayloadMaker& payload, const BuildOptions& options) {
    check_options(options);
    for (std::size_t i = 1; i < records.size(); ++i) {
        // Payloads are requested by position in the caller's list, so the records are not sorted
        // here; unordered or duplicate ids are refused.
        if (records[i - 1].id >= records[i].id) {
            throw std::invalid_argument("write_dat: record ids must ascend");
        }
    }
    DatImage image;
    // The layout is computed before the file is opened, so an archive that is too large throws
    // without truncating an existing file.
    MappedFile file(path, lay_out(image, records, options));
    // Keeps the current payload alive after the callback returns, and holds just one at a time.
    Bytes current;
    fill(file.bytes(), image, records, [&](std::size_t i) {
        current = payload(i);
        return std::span<const std::byte>(current);
    });
    // Reports write-back errors, which the destructor would swallow.
    file.finish();
    return image;
}

// Throws std::out_of_range past the end, which for an image from write_dat means at every offset,
// since its bytes are empty.
std::uint32_t DatImage::u32(std::uint64_t offset) const {
    std::uint32_t value = 0;
    for (unsigned i = 0; i < 4; ++i) {
        value |= static_cast<std::uint32_t>(bytes.at(offset + i)) << (8 * i);
    }
    return value;
}

void DatImage::set_u32(std::uint64_t offset, std::uint32_t value) {
    put_u32(bytes, offset, value);
}

std::uint64_t DatImage::node_byte(std::size_t node, std::size_t at) const {
    const std::uint64_t per_block = block_size - 4;
    // With 1024-byte blocks, byte 1100 is byte 80 of the second block's data, at blocks[1] + 84.
    // An offset past the chain throws std::out_of_range.
    return nodes.at(node).blocks.at(at / per_block) + 4 + at % per_block;
}

std::uint32_t DatImage::node_u32(std::size_t node, std::size_t at) const {
    std::uint32_t value = 0;
    for (unsigned i = 0; i < 4; ++i) {
        // Each byte is located separately because a word can straddle two blocks when the data per
        // block is not a multiple of 4.
        value |= static_cast<std::uint32_t>(bytes.at(node_byte(node, at + i))) << (8 * i);
    }
    return value;
}

// Changes only the bytes. The ids, children and chains recorded in the image keep describing the
// archive as built, so later lookups still work after a field is altered.
void DatImage::set_node_u32(std::size_t node, std::size_t at, std::uint32_t value) {
    for (unsigned i = 0; i < 4; ++i) {
        bytes.at(node_byte(node, at + i)) = static_cast<std::byte>(value >> (8 * i));
    }
}

void DatImage::set_entry_word(std::uint32_t id, std::size_t word, std::uint32_t value) {
    // The lookup uses the id the record was built with, even if the id word in the bytes has been
    // overwritten. Word 3 of slot 2 lies at 252 + 48 + 12 = 312 in the node.
    const BuiltPayload& entry = payload(id);
    set_node_u32(entry.node, kNodeEntriesField + entry.slot * kEntryBytes + 4 * word, value);
}

// Searches linearly and returns the first match when ids repeat.
const BuiltPayload& DatImage::payload(std::uint32_t id) const {
    const auto found = std::find_if(payloads.begin(), payloads.end(),
                                    [&](const BuiltPayload& p) { return p.id == id; });
    if (found == payloads.end()) {
        throw std::out_of_range("no record with that id in the image");
    }
    return *found;
}

std::size_t DatImage::levels() const {
    std::size_t deepest = 0;
    for (const BuiltNode& node : nodes) {
        deepest = std::max(deepest, node.depth);
    }
    return deepest + 1;
}

void DatImage::write(const std::filesystem::path& path) const {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // Flushing brings out errors still hidden by buffering; a failed open also ends up here, as
    // the stream stays in its failed state.
    if (!out.flush()) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

// The directory must already exist. If one write throws, the archives written before it remain.
void DatSet::write(const std::filesystem::path& dir) const {
    portal.write(dir / "client_portal.dat");
    cell.write(dir / "client_cell_1.dat");
    local.write(dir / "client_local_English.dat");
}

Bytes region_payload(const HeightValues& heights, std::size_t length, std::uint32_t leading_id) {
    // Allocated long enough for all 256 heights (1072 bytes) and cut to `length` only at the end,
    // so a short length yields a truncated payload without writes out of bounds.
    Bytes payload(std::max<std::size_t>(length, 48 + 4 * 256));
    put_u32(payload, 0, leading_id);
    put_u32(payload, 4, 1);
    payload[12] = std::byte{1};
    payload[14] = std::byte{0x58};
    for (std::size_t i = 0; i < heights.size(); ++i) {
        // Stores the float's bit pattern, not a converted integer.
        put_u32(payload, 48 + 4 * i, std::bit_cast<std::uint32_t>(heights[i]));
    }
    payload.resize(length);
    return payload;
}

Bytes landblock_payload(std::uint16_t landblock,
                        const std::function<std::uint16_t(std::size_t)>& terrain,
                        const std::function<std::uint8_t(std::size_t)>& height_index) {
    // 81 two-byte words fill bytes 8 to 169 and 81 height bytes fill 170 to 250; byte 251 stays
    // zero.
    Bytes payload(252);
    put_u32(payload, 0, landblock_id(landblock));
    for (std::size_t k = 0; k < 81; ++k) {
        // Calling an empty std::function would throw, so a callback that was not given yields
        // zeros.
        const std::uint16_t word = terrain ? terrain(k) : 0;
        payload[8 + 2 * k] = static_cast<std::byte>(word & 0xFFU);
        payload[9 + 2 * k] = static_cast<std::byte>(word >> 8U);
        payload[170 + k] = static_cast<std::byte>(height_index ? height_index(k) : 0);
    }
    return payload;
}

// Landblocks may come in any order, since build_dat sorts by id. The local archive still has a
// root node, with no entries.
DatSet clean_set(const std::vector<std::uint16_t>& landblocks) {
    std::vector<BuildRecord> cell;
    cell.reserve(landblocks.size());
    for (const std::uint16_t landblock : landblocks) {
        cell.push_back({landblock_id(landblock), landblock_payload(landblock)});
    }
    return DatSet{build_dat({{kRegion, region_payload()}}), build_dat(std::move(cell)),
                  build_dat({})};
}

std::vector<BuildRecord> numbered_records(std::size_t count, std::size_t length) {
    std::vector<BuildRecord> records;
    for (std::size_t i = 1; i <= count; ++i) {
        records.push_back(
            {static_cast<std::uint32_t>(0x06000000 + i), Bytes(length, std::byte{7})});
    }
    return records;
}

// Nodes are stored parent first and left to right, so in a built image this is the leftmost node
// at that depth.
std::size_t first_node_at_depth(const DatImage& image, std::size_t depth) {
    for (std::size_t i = 0; i < image.nodes.size(); ++i) {
        if (image.nodes[i].depth == depth) {
            return i;
        }
    }
    throw std::logic_error("no node at that depth");
}

}  // namespace terrakiln::testing
