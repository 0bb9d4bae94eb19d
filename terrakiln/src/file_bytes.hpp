#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>

#include "bytes.hpp"
#include "result.hpp"

namespace terrakiln {

// The whole content of an input file, read once. The archive is validated, baked and hashed from
// these very bytes, so a file changed by someone else during the bake cannot make the digest in
// the sidecar disagree with what was baked. The buffer never moves, so views into it stay valid
// when the owner is moved.
class FileBytes {
  public:
    FileBytes() = default;
    FileBytes(std::unique_ptr<std::byte[]> data, std::size_t size)
        : data_(std::move(data)), size_(size) {}

    ByteView view() const { return {data_.get(), size_}; }
    std::size_t size() const { return size_; }

  private:
    std::unique_ptr<std::byte[]> data_;
    std::size_t size_ = 0;
};

// Reads a regular file whole. Refuses, without reading, anything larger than an archive can be
// (its size field is a u32), so the allocation is bounded by that limit and by the real size.
Result<FileBytes> read_file(const std::filesystem::path& path);

}  // namespace terrakiln
