/*
 * Binds ::write on a given descriptor to write_all_with; both overloads, for characters and raw
 * bytes, reduce their view to a pointer and size for one shared helper.
 */
#include "foundation/write_all.hpp"

#include <unistd.h>

namespace foundation {
namespace {

WriteResult write_all_to(int fd, const void* data, std::size_t size) {
    return write_all_with(
        data, size, [fd](const char* next, std::size_t left) { return ::write(fd, next, left); });
}

}  // namespace

WriteResult write_all(int fd, std::string_view bytes) {
    return write_all_to(fd, bytes.data(), bytes.size());
}

WriteResult write_all(int fd, std::span<const std::uint8_t> bytes) {
    return write_all_to(fd, bytes.data(), bytes.size());
}

}  // namespace foundation
