#include "atomic_output.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

namespace terrakiln {
namespace {

Error write_error(const OutputDir& dir, const std::string& name, const std::string& what,
                  int error) {
    return Error{"cannot " + what + " " + (dir.path() / name).string() + ": " +
                 std::strerror(error)};
}

std::string temp_name_for(const std::string& final_name) {
    static std::atomic<unsigned long> counter{0};
    static const pid_t process_id = ::getpid();
    return "." + final_name + ".tmp-" + std::to_string(process_id) + "-" +
           std::to_string(counter.fetch_add(1));
}

Status write_all(int fd, std::string_view content) {
    while (!content.empty()) {
        const ssize_t written = ::write(fd, content.data(), content.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return Error{std::strerror(errno)};
        }
        if (written == 0) {
            return Error{"the write made no progress"};
        }
        content.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

}  // namespace

Result<OutputDir> OutputDir::open_or_create(const std::filesystem::path& path) {
    std::error_code error;
    const bool created = std::filesystem::create_directories(path, error);
    if (error) {
        return Error{"cannot create the output directory " + path.string() + ": " +
                     error.message()};
    }
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) {
        return Error{"cannot open the output directory " + path.string() + ": " +
                     std::strerror(errno)};
    }
    if (created) {
        // The new directory's own entry must survive a crash as much as the files in it.
        auto normal = std::filesystem::absolute(path, error).lexically_normal();
        if (!normal.has_filename()) {
            normal = normal.parent_path();  // "out/" names the same directory as "out"
        }
        const auto parent = normal.parent_path();
        UniqueFd parent_fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!parent_fd.valid() || ::fsync(parent_fd.get()) != 0) {
            return Error{"cannot sync the parent of the output directory " + path.string() + ": " +
                         std::strerror(errno)};
        }
    }
    return OutputDir(std::move(fd), path);
}

Status OutputDir::sync() const {
    if (::fsync(fd_.get()) != 0) {
        return Error{"cannot sync the output directory " + path_.string() + ": " +
                     std::strerror(errno)};
    }
    return {};
}

Status OutputDir::sync_filesystem() const {
    if (::syncfs(fd_.get()) != 0) {
        return Error{"cannot sync the file system of " + path_.string() + ": " +
                     std::strerror(errno)};
    }
    return {};
}

Result<bool> OutputDir::remove(const std::string& name) const {
    if (::unlinkat(fd_.get(), name.c_str(), 0) == 0) {
        return true;
    }
    if (errno == ENOENT) {
        return false;
    }
    return write_error(*this, name, "remove", errno);
}

Result<PendingFile> PendingFile::write(const OutputDir& dir, std::string final_name,
                                       std::string_view content, bool make_durable) {
    std::string temp_name;
    UniqueFd fd;
    while (!fd.valid()) {
        temp_name = temp_name_for(final_name);
        fd = UniqueFd(::openat(dir.fd(), temp_name.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
        if (!fd.valid() && errno != EEXIST) {
            return write_error(dir, temp_name, "create", errno);
        }
    }
    // From here on the owner removes the temporary on every failure path.
    PendingFile pending(dir, std::move(temp_name), std::move(final_name));
    if (auto written = write_all(fd.get(), content); !written) {
        return Error{"cannot write " + (dir.path() / pending.temp_name_).string() + ": " +
                     written.error().message};
    }
    if (make_durable && ::fsync(fd.get()) != 0) {
        return write_error(dir, pending.temp_name_, "sync", errno);
    }
    if (fd.close() != 0) {
        return write_error(dir, pending.temp_name_, "close", errno);
    }
    return pending;
}

PendingFile::PendingFile(PendingFile&& other) noexcept
    : dir_(std::exchange(other.dir_, nullptr)),
      temp_name_(std::move(other.temp_name_)),
      final_name_(std::move(other.final_name_)) {}

PendingFile& PendingFile::operator=(PendingFile&& other) noexcept {
    if (this != &other) {
        discard();
        dir_ = std::exchange(other.dir_, nullptr);
        temp_name_ = std::move(other.temp_name_);
        final_name_ = std::move(other.final_name_);
    }
    return *this;
}

PendingFile::~PendingFile() {
    discard();
}

void PendingFile::discard() noexcept {
    if (dir_ != nullptr) {
        ::unlinkat(dir_->fd(), temp_name_.c_str(), 0);
        dir_ = nullptr;
    }
}

Status PendingFile::commit() {
    if (dir_ == nullptr) {
        return Error{"internal error: commit of a file that is no longer pending"};
    }
    if (::renameat(dir_->fd(), temp_name_.c_str(), dir_->fd(), final_name_.c_str()) != 0) {
        return write_error(*dir_, final_name_, "rename a temporary over", errno);
    }
    dir_ = nullptr;
    return {};
}

}  // namespace terrakiln
