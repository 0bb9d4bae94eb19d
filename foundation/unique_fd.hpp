#pragma once

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace foundation {

// Sole owner of an open file descriptor. The destructor closes it and drops any error, which is
// right only on paths that are already failing; a caller that must know whether the close
// succeeded calls close() itself.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~UniqueFd() { reset(); }

    int get() const noexcept { return fd_; }
    bool valid() const noexcept { return fd_ >= 0; }

    // Closes the descriptor and returns 0 or the errno of the failed close. The descriptor is
    // released either way: Linux frees it even when close reports an error, so retrying could
    // close a descriptor another thread has just been given.
    int close() noexcept {
        const int fd = std::exchange(fd_, -1);
        if (fd < 0) {
            return 0;
        }
        return ::close(fd) == 0 ? 0 : errno;
    }

    // Closes the current descriptor, dropping any error, and takes ownership of `fd`.
    void reset(int fd = -1) noexcept {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }

  private:
    int fd_ = -1;
};

}  // namespace foundation
