/*
 * Writes files and whole directories under provisional names and renames them into place once
 * complete. An existing output directory is used directly, with a temporary for each file; a
 * missing one is built under a staging name, where files take their final names at once. The
 * staging_ member holds that choice, and PendingFile consults it through staged() both when
 * writing and when committing. Cleanup follows ownership: destructors remove what was neither
 * committed nor published. The caller commits the files and syncs the directory before publish(),
 * which itself syncs only the parent.
 */
#include "terrakiln/src/atomic_output.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>  // renameat2
#include <system_error>
#include <utility>

#include "foundation/errno_text.hpp"
#include "foundation/write_all.hpp"
#include "terrakiln/src/dir_entries.hpp"
#include "terrakiln/src/durable_dirs.hpp"
#include "terrakiln/src/quote.hpp"
#include "terrakiln/src/trimmed_path.hpp"

namespace terrakiln {
namespace {

Error write_error(const OutputDir& dir, const std::string& name, const std::string& what,
                  int error) {
    return Error{"cannot " + what + " " + quote_text(dir.path() / name) + ": " +
                 foundation::errno_text(error)};
}

// The process id separates concurrent processes and the atomic counter separates calls and threads
// within one. In process 41 the first call, for "a.json", gives ".a.json.tmp-41-0".
std::string temp_name_for(const std::string& final_name) {
    static std::atomic<unsigned long> counter{0};
    static const pid_t process_id = ::getpid();
    return "." + final_name + ".tmp-" + std::to_string(process_id) + "-" +
           std::to_string(counter.fetch_add(1));
}

Status write_all(int fd, std::string_view content) {
    const foundation::WriteResult written = foundation::write_all(fd, content);
    if (written.no_progress) {
        return Error{"the write made no progress"};
    }
    if (written.error != 0) {
        return Error{foundation::errno_text(written.error)};
    }
    return {};
}

// What holds `path` when that is neither a directory nor a symbolic link to one, in words for
// the user; nothing when it is a directory or does not exist.
std::optional<std::string> non_directory_at(const std::filesystem::path& path) {
    struct stat own {};
    // Every lstat failure counts as nothing found, not just a missing name; the caller's later
    // create or open meets the same path and reports its own error.
    if (::lstat(path.c_str(), &own) != 0) {
        return std::nullopt;
    }
    struct stat target {};
    const bool link = S_ISLNK(own.st_mode);
    if (link && ::stat(path.c_str(), &target) != 0) {
        // Saved first, because readlink below may overwrite errno.
        const int why = errno;
        std::string to(static_cast<std::size_t>(own.st_size) + 1, '\0');
        const ssize_t length = ::readlink(path.c_str(), to.data(), to.size());
        // readlink adds no terminator, so the text is cut to the length it returned; if it failed,
        // the text is empty.
        to.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
        return why == ENOENT
                   ? "a symbolic link to nowhere (" + quote_text(to) + ")"
                   : "a symbolic link that cannot be followed: " + foundation::errno_text(why);
    }
    // For a link the target's type decides, so a link to a directory is accepted like the
    // directory itself.
    const mode_t kind = (link ? target.st_mode : own.st_mode) & S_IFMT;
    if (kind == S_IFDIR) {
        return std::nullopt;
    }
    const char* what = kind == S_IFREG    ? "a regular file"
                       : kind == S_IFIFO  ? "a FIFO"
                       : kind == S_IFSOCK ? "a socket"
                       : kind == S_IFCHR  ? "a character device"
                       : kind == S_IFBLK  ? "a block device"
                                          : "not a directory";
    return link ? std::string("a symbolic link to ") + what : std::string(what);
}

}  // namespace

Result<OutputDir> OutputDir::open_or_create(const std::filesystem::path& path) {
    const std::filesystem::path trimmed = trimmed_path(path);
    // Without the trailing slash, so that a symbolic link to nowhere counts as taking the name.
    struct stat info {};
    if (::lstat(trimmed.c_str(), &info) != 0 && errno == ENOENT) {
        const std::string name = trimmed.filename().string();
        // These names cannot be given to a renamed directory, so such paths skip staging and are
        // created directly below.
        if (!name.empty() && name != "." && name != "..") {
            const auto parent = trimmed.parent_path();
            // For "a/b/out" the parent is "a/b" and the name "out"; a bare "out" has an empty
            // parent, which stands for the current directory.
            return stage(parent.empty() ? std::filesystem::path(".") : parent, name, path);
        }
    }
    if (auto taken = non_directory_at(trimmed)) {
        return Error{"cannot use " + quote_text(path) + " as the output directory: it is " +
                     *taken};
    }
    // A new directory's own entry must survive a crash as much as the files in it.
    if (auto made = create_directories_durably(path); !made) {
        return Error{"cannot create the output directory " + quote_text(path) + ": " +
                     made.error().message};
    }
    foundation::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) {
        return Error{"cannot open the output directory " + quote_text(path) + ": " +
                     foundation::errno_text(errno)};
    }
    return OutputDir(std::move(fd), path, std::nullopt);
}

// Builds the directory beside its final name, so that publishing is a rename within one parent.
// The parent stays open from here on, and creation, rename and removal all go through that
// descriptor, even if its path changes meanwhile.
Result<OutputDir> OutputDir::stage(const std::filesystem::path& parent, const std::string& name,
                                   const std::filesystem::path& path) {
    const auto refused = [&path](const std::string& why) {
        return Error{"cannot create the output directory " + quote_text(path) + ": " + why};
    };
    if (auto made = create_directories_durably(parent); !made) {
        return refused(made.error().message);
    }
    foundation::UniqueFd parent_fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent_fd.valid()) {
        return refused(foundation::errno_text(errno));
    }
    std::string staging_name;
    while (true) {
        // Each round draws a new counter value, so a name left by an earlier process with the same
        // id is passed over.
        staging_name = temp_name_for(name);
        if (::mkdirat(parent_fd.get(), staging_name.c_str(), 0777) == 0) {
            break;
        }
        if (errno != EEXIST) {
            return refused(foundation::errno_text(errno));
        }
    }
    foundation::UniqueFd fd(::openat(parent_fd.get(), staging_name.c_str(),
                                     O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd.valid()) {
        // No OutputDir owns the new directory yet, so it is removed by hand here, and errno is
        // saved because the removal may change it.
        const int why = errno;
        ::unlinkat(parent_fd.get(), staging_name.c_str(), AT_REMOVEDIR);
        return refused(foundation::errno_text(why));
    }
    auto staged_path = parent / staging_name;
    return OutputDir(std::move(fd), std::move(staged_path),
                     Staging(std::move(parent_fd), std::move(staging_name), name, path));
}

// The exchange leaves the source without staging. A plain move would leave its optional engaged,
// and its destructor would then try to discard the directory that now belongs to the new object.
OutputDir::OutputDir(OutputDir&& other) noexcept
    : fd_(std::move(other.fd_)),
      path_(std::move(other.path_)),
      staging_(std::exchange(other.staging_, std::nullopt)) {}

OutputDir::~OutputDir() {
    if (staging_) {
        staging_->discard(fd_.get());
    }
}

Status OutputDir::publish() {
    if (!staging_) {
        return {};
    }
    // If the move fails, staging_ stays set and the destructor still removes the directory.
    if (auto moved = staging_->move_into_place(); !moved) {
        return moved;
    }
    // In place under its final name now: from here on it is never removed.
    const Staging published = std::exchange(staging_, std::nullopt).value();
    // The open descriptor still refers to the same directory after the rename; only the path has
    // to follow. If the parent's sync then fails, the error is returned with the directory left in
    // place.
    path_ = published.final_path();
    return published.sync_parent();
}

// Removes plain entries only: a subdirectory would stay and make the last removal fail. Failures
// are ignored, since this runs from a destructor with nobody to report to.
void Staging::discard(int dir_fd) const noexcept {
    // Only files this process wrote are in it, none of them is still wanted.
    for (const std::string& name : entries_of(dir_fd)) {
        ::unlinkat(dir_fd, name.c_str(), 0);
    }
    ::unlinkat(parent_fd_.get(), staging_name_.c_str(), AT_REMOVEDIR);
}

// Only EINVAL leads to the plain rename; an existing name gives EEXIST and is refused at once.
// When the fallback fails too, errno and the message are those of the second call.
Status Staging::move_into_place() const {
    // Never over something that took the name meanwhile; where the file system cannot promise
    // that, a plain rename still refuses anything but an empty directory.
    if (::renameat2(parent_fd_.get(), staging_name_.c_str(), parent_fd_.get(), final_name_.c_str(),
                    RENAME_NOREPLACE) != 0 &&
        (errno != EINVAL || ::renameat(parent_fd_.get(), staging_name_.c_str(), parent_fd_.get(),
                                       final_name_.c_str()) != 0)) {
        return Error{"cannot move the finished output directory into place as " +
                     quote_text(final_path_) + ": " + foundation::errno_text(errno)};
    }
    return {};
}

// The rename changed entries of the parent, so syncing the published directory itself would not
// make it durable.
Status Staging::sync_parent() const {
    if (::fsync(parent_fd_.get()) != 0) {
        return Error{"cannot sync the parent of the output directory " + quote_text(final_path_) +
                     ": " + foundation::errno_text(errno)};
    }
    return {};
}

Status OutputDir::sync() const {
    if (::fsync(fd_.get()) != 0) {
        return Error{"cannot sync the output directory " + quote_text(path_) + ": " +
                     foundation::errno_text(errno)};
    }
    return {};
}

Status OutputDir::sync_filesystem() const {
    if (::syncfs(fd_.get()) != 0) {
        return Error{"cannot sync the file system of " + quote_text(path_) + ": " +
                     foundation::errno_text(errno)};
    }
    return {};
}

// A missing name is a normal answer, not an error, so a caller can skip the directory sync when
// nothing was removed.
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
    foundation::UniqueFd fd;
    while (!fd.valid()) {
        // In a staged directory, unseen until it is published, the final name serves.
        temp_name = dir.staged() ? final_name : temp_name_for(final_name);
        // O_EXCL makes this call the creator of the file, so the cleanup on later failures cannot
        // delete one that was there before.
        fd = foundation::UniqueFd(::openat(dir.fd(), temp_name.c_str(),
                                           O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                                           0666));
        // A taken temporary name is retried with a new one. In a staged directory the name is
        // fixed and a retry would meet the same file forever, so there it is an error.
        if (!fd.valid() && (errno != EEXIST || dir.staged())) {
            return write_error(dir, temp_name, "create", errno);
        }
    }
    // From here on the owner removes the temporary on every failure path.
    PendingFile pending(dir, std::move(temp_name), std::move(final_name));
    // The names were moved into `pending`, so messages from here on take them from it.
    if (auto written = write_all(fd.get(), content); !written) {
        return Error{"cannot write " + quote_text(dir.path() / pending.temp_name_) + ": " +
                     written.error().message};
    }
    // The data has to be durable before commit() renames it, or a crash could leave the final name
    // on incomplete content.
    if (make_durable && ::fsync(fd.get()) != 0) {
        return write_error(dir, pending.temp_name_, "sync", errno);
    }
    // Closed explicitly because close can still report a failed write, which a destructor could
    // not return.
    if (const int error = fd.close(); error != 0) {
        return write_error(dir, pending.temp_name_, "close", error);
    }
    return pending;
}

// A null dir_ marks an object that owns no file, so the source's destructor does nothing. The
// directory is held by address: the OutputDir must neither move nor end while a file is pending.
PendingFile::PendingFile(PendingFile&& other) noexcept
    : dir_(std::exchange(other.dir_, nullptr)),
      temp_name_(std::move(other.temp_name_)),
      final_name_(std::move(other.final_name_)) {}

PendingFile& PendingFile::operator=(PendingFile&& other) noexcept {
    // Without this test a self-assignment would delete its own pending file.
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

// Clearing dir_ makes a second call harmless, and after commit() there is nothing left to remove.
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
    if (dir_->staged()) {
        dir_ = nullptr;  // in place already; the directory goes with it if it is not published
        return {};
    }
    // The rename replaces an earlier file in one step, so a reader finds either the old content or
    // the new. On failure dir_ stays set, and the destructor removes the temporary.
    if (::renameat(dir_->fd(), temp_name_.c_str(), dir_->fd(), final_name_.c_str()) != 0) {
        return write_error(*dir_, final_name_, "rename a temporary over", errno);
    }
    dir_ = nullptr;
    return {};
}

}  // namespace terrakiln
