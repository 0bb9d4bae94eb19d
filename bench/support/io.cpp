/*
 * Opens, writes, syncs and reads files with POSIX calls, turning a failure into a
 * std::runtime_error that carries the step, a path and the error text. The transfers are done by
 * foundation helpers, which report errors as values. Writing a file goes through write_all and
 * reading one through read_to_end.
 */
#include "bench/support/io.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <utility>

#include "foundation/errno_text.hpp"
#include "foundation/read_to_end.hpp"
#include "foundation/unique_fd.hpp"
#include "foundation/write_all.hpp"

namespace terrakiln_bench {
namespace {

// The default reads errno at the call, before building the message can change it; a caller that
// already holds an error code passes that instead.
[[noreturn]] void fail(const char* step, const std::filesystem::path& path, int error = errno) {
    throw std::runtime_error(std::string(step) + " " + path.string() + ": " +
                             foundation::errno_text(error));
}

}  // namespace

void write_all(int fd, std::string_view bytes, const std::filesystem::path& shown_as) {
    const foundation::WriteResult written = foundation::write_all(fd, bytes);
    // No progress sets no errno: whatever errno holds then belongs to an earlier call.
    if (written.no_progress) {
        fail("write (no bytes taken)", shown_as, EIO);
    }
    if (written.error != 0) {
        fail("write", shown_as, written.error);
    }
}

void write_file_synced(const std::filesystem::path& path, std::string_view bytes) {
    foundation::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd.valid()) {
        fail("create", path);
    }
    write_all(fd.get(), bytes, path);
    if (::fsync(fd.get()) != 0) {
        fail("fsync", path);
    }
    // Closed explicitly because close can itself report an error, which must fail the write too.
    if (const int error = fd.close(); error != 0) {
        fail("close", path, error);
    }
}

std::string read_to_end(int fd) {
    foundation::ReadToEnd read = foundation::read_to_end(fd);
    if (read.error != 0) {
        fail("read", "(pipe)", read.error);
    }
    // A member is not moved implicitly on return; without the move the content would be copied.
    return std::move(read.bytes);
}

std::string read_file(const std::filesystem::path& path) {
    const foundation::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        fail("open", path);
    }
    return read_to_end(fd.get());
}

}  // namespace terrakiln_bench
