#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>

#include "bytes.hpp"
#include "result.hpp"
#include "unique_fd.hpp"

namespace terrakiln {

// The whole content of an input file, read once. The archive is validated, baked and hashed from
// these very bytes, so a file changed by someone else during the bake cannot make the digest in
// the sidecar disagree with what was baked. The buffer never moves, so views into it stay valid
// when the owner is moved.
class FileBytes {
  public:
    FileBytes() = default;
    // Room for `size` bytes, not yet read.
    explicit FileBytes(std::size_t size)
        : data_(std::make_unique_for_overwrite<std::byte[]>(size == 0 ? 1 : size)), size_(size) {}

    ByteView view() const { return {data_.get(), size_}; }
    std::span<std::byte> room() { return {data_.get(), size_}; }
    std::size_t size() const { return size_; }

  private:
    std::unique_ptr<std::byte[]> data_;
    std::size_t size_ = 0;
};

// Called with each stretch of the file, in order, as soon as it has been read.
using ReadObserver = std::function<void(ByteView)>;

// Large enough that a stretch costs one read call among thousands of page copies, small enough
// that work on the first stretches starts early.
inline constexpr std::size_t kReadStretch = std::size_t{8} << 20U;

// An input opened for reading whole: a regular file no larger than an archive can be (its size
// field is a u32), so a buffer of its size is bounded by that limit and by the real size.
class InputFile {
  public:
    static Result<InputFile> open(const std::filesystem::path& path);

    // The size when the file was opened.
    std::size_t size() const { return size_; }

    // Reads the file into `into` (size() bytes) in stretches of `stretch` bytes, each handed to
    // `observer` as it arrives. Refuses a file that turns out shorter or longer than size().
    Status read_all(std::span<std::byte> into, const ReadObserver& observer = {},
                    std::size_t stretch = kReadStretch);

  private:
    InputFile(UniqueFd fd, std::size_t size) : fd_(std::move(fd)), size_(size) {}

    UniqueFd fd_;
    std::size_t size_ = 0;
};

// Reads a regular file whole (InputFile's limits apply).
Result<FileBytes> read_file(const std::filesystem::path& path);

}  // namespace terrakiln
