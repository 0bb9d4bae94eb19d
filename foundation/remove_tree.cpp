#include "foundation/remove_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/unique_fd.hpp"

namespace foundation {

namespace {

constexpr int directory_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// How often, in one removal, a directory that was not empty when it was to go (something wrote
// into it meanwhile) is emptied again, and how often the walk starts again from the root after
// the tree changed shape under it (a directory moved while it was emptied). Each retry costs
// microseconds; the bounds only stop a process that never stops changing the tree.
constexpr int retry_budget = 1000;
constexpr int restart_budget = 100;

// A listing that a writer keeps growing never reaches its end, so one pass over a directory reads
// at most `pass_entries` entries; the directory then is not empty when it is to go and is read
// again, as one written into meanwhile (within the retry budget), and the whole removal reads at
// most `default_entry_budget` entries: far more than a workspace holds, and under three writers
// filling one ext4 directory read within tens of seconds (each unlink waits for the directory's
// lock).
constexpr int pass_entries = 4096;
constexpr long default_entry_budget = 1L << 18;

struct Identity {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const Identity&) const = default;
};

Identity identity_of(const struct stat& status) {
    return {status.st_dev, status.st_ino};
}

// The owner's read, write and search rights on a directory that lacks any of them, given through
// `fd`, so exactly the directory opened gets them.
void give_rights_back(int fd, const struct stat& status) {
    if ((status.st_mode & S_IRWXU) != S_IRWXU) {
        static_cast<void>(::fchmod(fd, (status.st_mode & 07777) | S_IRWXU));
    }
}

// The same for a directory that cannot be opened for reading at all (mode 000, or no read
// right): through an O_PATH descriptor of the entry itself, opened without following a link.
// fchmod refuses O_PATH descriptors, so the change goes through the descriptor's own /proc
// entry, which leads to the directory opened, never to whatever the name holds by then.
bool give_rights_back_unopened(int parent, const char* name) {
    const UniqueFd handle(::openat(parent, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (!handle.valid() || ::fstat(handle.get(), &status) != 0 || !S_ISDIR(status.st_mode) ||
        (status.st_mode & S_IRWXU) == S_IRWXU) {
        return false;
    }
    const std::string through = "/proc/self/fd/" + std::to_string(handle.get());
    return ::chmod(through.c_str(), (status.st_mode & 07777) | S_IRWXU) == 0;
}

// Opens the directory `name` of `parent` without following a link, with its rights given back.
// Invalid with errno set when that fails: ELOOP or ENOTDIR when the entry is not a directory.
UniqueFd open_directory(int parent, const char* name, struct stat& status) {
    UniqueFd fd(::openat(parent, name, directory_flags));
    if (!fd.valid() && errno == EACCES) {
        if (!give_rights_back_unopened(parent, name)) {
            errno = EACCES;
            return fd;
        }
        fd.reset(::openat(parent, name, directory_flags));
    }
    if (!fd.valid()) {
        return fd;
    }
    if (::fstat(fd.get(), &status) != 0) {
        const int error = errno;
        fd.reset();
        errno = error;
        return fd;
    }
    give_rights_back(fd.get(), status);
    return fd;
}

struct DirCloser {
    void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};

bool contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// One directory on the way down from the root to the one being emptied.
struct Level {
    std::string name;  // its name in the directory above
    Identity id;
    bool scanned = false;
    // Something below could not be removed, so neither can this directory: it is not retried.
    bool blocked = false;
    std::vector<std::string> pending;  // subdirectories still to empty
    std::vector<std::string> stuck;    // entries that could not be removed: not tried again
};

enum class Walk { finished, reshaped };

class Removal {
  public:
    Removal(UniqueFd base, std::filesystem::path base_path, std::string root_name,
            const RemovalProbe& probe)
        : base_(std::move(base)),
          base_path_(std::move(base_path)),
          root_name_(std::move(root_name)),
          probe_(probe),
          entry_budget_(probe.entry_budget > 0 ? probe.entry_budget : default_entry_budget) {}

    std::optional<RemovalFailure> run() {
        for (int restarts = 0; restarts <= restart_budget; ++restarts) {
            if (walk() == Walk::finished) {
                return result_;
            }
        }
        current_.reset();
        return first_failure_.value_or(RemovalFailure{base_path_ / root_name_, EBUSY});
    }

  private:
    // The path of `name` in the current directory, or of the current directory itself.
    std::filesystem::path path_here(const std::string& name = {}) const {
        std::filesystem::path path = base_path_;
        for (const Level& level : levels_) {
            path /= level.name;
        }
        return name.empty() ? path : path / name;
    }

    void keep_first(std::filesystem::path path, int error) {
        if (!first_failure_) {
            first_failure_ = RemovalFailure{std::move(path), error};
        }
    }

    // An entry of the current directory that cannot be removed: not tried again in this walk.
    void stick(const std::string& name, int error) {
        keep_first(path_here(name), error);
        levels_.back().stuck.push_back(name);
        levels_.back().blocked = true;
    }

    // The current directory cannot be read.
    void block_here(int error) {
        keep_first(path_here(), error);
        levels_.back().blocked = true;
    }

    Walk walk() {
        levels_.clear();
        current_.reset();
        struct stat status {};
        UniqueFd root = open_directory(base_.get(), root_name_.c_str(), status);
        if (!root.valid()) {
            const int error = errno;
            result_.reset();
            if (error == ENOTDIR || error == ELOOP) {
                // A link or a file in the root's place: removed as it is.
                if (::unlinkat(base_.get(), root_name_.c_str(), 0) != 0 && errno != ENOENT) {
                    result_ = RemovalFailure{base_path_ / root_name_, errno};
                }
            } else if (error != ENOENT) {
                result_ = RemovalFailure{base_path_ / root_name_, error};
            }
            return Walk::finished;
        }
        current_ = std::move(root);
        levels_.push_back(
            Level{.name = root_name_, .id = identity_of(status), .pending = {}, .stuck = {}});
        for (;;) {
            Level& here = levels_.back();
            if (!here.scanned) {
                here.scanned = true;
                scan(here);
            } else if (!here.pending.empty()) {
                const std::string name = std::move(here.pending.back());
                here.pending.pop_back();
                descend(name);
            } else if (levels_.size() == 1) {
                return remove_root();
            } else if (!ascend()) {
                return Walk::reshaped;
            }
        }
    }

    // Removes what is not a directory, and lists the subdirectories to empty next.
    void scan(Level& here) {
        const int listing = ::openat(current_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (listing < 0) {
            block_here(errno);
            return;
        }
        const std::unique_ptr<DIR, DirCloser> dir(::fdopendir(listing));
        if (!dir) {
            const int error = errno;
            ::close(listing);
            block_here(error);
            return;
        }
        for (int read = 0;; ++read) {
            if (entries_read_ >= entry_budget_) {
                block_here(ENOTEMPTY);  // never-ending writes: what is left stays
                return;
            }
            if (read == pass_entries) {
                return;  // the rest is read again, as for a directory written into meanwhile
            }
            errno = 0;
            const dirent* entry = ::readdir(dir.get());
            if (entry == nullptr) {
                if (errno != 0) {
                    block_here(errno);
                }
                return;
            }
            ++entries_read_;
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") {
                continue;
            }
            std::string owned(name);
            if (contains(here.stuck, owned)) {
                continue;
            }
            // Anything but a directory is unlinked at once; a directory is emptied later, also
            // one the listing did not call one (EISDIR).
            bool directory = entry->d_type == DT_DIR;
            int error = 0;
            if (!directory && ::unlinkat(current_.get(), entry->d_name, 0) != 0) {
                error = errno;
                directory = error == EISDIR;
            }
            if (directory) {
                here.pending.push_back(std::move(owned));
            } else if (error != 0 && error != ENOENT) {
                stick(owned, error);
            }
        }
    }

    void descend(const std::string& name) {
        if (probe_.before_descent != nullptr) {
            probe_.before_descent(path_here(name), probe_.context);
        }
        struct stat status {};
        UniqueFd child = open_directory(current_.get(), name.c_str(), status);
        if (child.valid()) {
            current_ = std::move(child);
            levels_.push_back(
                Level{.name = name, .id = identity_of(status), .pending = {}, .stuck = {}});
            return;
        }
        const int error = errno;
        if (error == ENOENT) {
            return;  // gone already
        }
        if (error != ENOTDIR && error != ELOOP) {
            stick(name, error);
            return;
        }
        // No longer a directory (swapped for a link or a file): removed as it is.
        if (::unlinkat(current_.get(), name.c_str(), 0) == 0 || errno == ENOENT) {
            return;
        }
        if (errno == EISDIR) {
            retry(name);  // and a directory again
        } else {
            stick(name, errno);
        }
    }

    // Empties `name` of the current directory again, while the budget lasts.
    void retry(const std::string& name) {
        if (retries_ < retry_budget) {
            ++retries_;
            levels_.back().pending.push_back(name);
        } else {
            stick(name, ENOTEMPTY);
        }
    }

    // Leaves the emptied current directory for the one above and removes it there. False when
    // the directory above can no longer be found the way the walk came down.
    bool ascend() {
        const Level done = std::move(levels_.back());
        levels_.pop_back();
        UniqueFd above(::openat(current_.get(), "..", directory_flags));
        struct stat status {};
        if (!above.valid() || ::fstat(above.get(), &status) != 0 ||
            identity_of(status) != levels_.back().id) {
            // The emptied directory was moved meanwhile: find the one above again from the root.
            above.reset();
            current_.reset();
            above = reopen_from_root();
            if (!above.valid()) {
                return false;
            }
        }
        current_ = std::move(above);
        if (done.blocked) {
            levels_.back().stuck.push_back(done.name);
            levels_.back().blocked = true;
            return true;
        }
        if (::unlinkat(current_.get(), done.name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) {
            return true;
        }
        const int error = errno;
        if (error == ENOTEMPTY || error == EEXIST) {
            retry(done.name);  // written into meanwhile
        } else {
            stick(done.name, error);
        }
        return true;
    }

    // The directory of the innermost level, opened anew from the root by its names, each checked
    // against the directory the walk came down through. Invalid when one is no longer there.
    UniqueFd reopen_from_root() const {
        struct stat status {};
        UniqueFd at = open_directory(base_.get(), root_name_.c_str(), status);
        if (!at.valid() || identity_of(status) != levels_.front().id) {
            return {};
        }
        for (std::size_t depth = 1; depth < levels_.size(); ++depth) {
            UniqueFd next = open_directory(at.get(), levels_[depth].name.c_str(), status);
            if (!next.valid() || identity_of(status) != levels_[depth].id) {
                return {};
            }
            at = std::move(next);
        }
        return at;
    }

    Walk remove_root() {
        const bool blocked = levels_.back().blocked;
        current_.reset();
        levels_.clear();
        if (::unlinkat(base_.get(), root_name_.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) {
            result_.reset();
            return Walk::finished;
        }
        const int error = errno;
        if (!blocked && (error == ENOTEMPTY || error == EEXIST) && retries_ < retry_budget) {
            ++retries_;  // written into meanwhile: walk it again
            return Walk::reshaped;
        }
        result_ = first_failure_.value_or(RemovalFailure{base_path_ / root_name_, error});
        return Walk::finished;
    }

    UniqueFd base_;
    std::filesystem::path base_path_;
    std::string root_name_;
    RemovalProbe probe_;
    UniqueFd current_;
    std::vector<Level> levels_;
    std::optional<RemovalFailure> first_failure_;
    std::optional<RemovalFailure> result_;
    int retries_ = 0;
    long entry_budget_;
    long entries_read_ = 0;
};

}  // namespace

std::optional<RemovalFailure> remove_tree(const std::filesystem::path& path,
                                          const RemovalProbe& probe) noexcept {
    try {
        std::filesystem::path root = path.lexically_normal();
        if (!root.has_filename() && root.has_relative_path()) {
            root = root.parent_path();  // a trailing slash
        }
        const std::string name = root.filename().native();
        if (name.empty() || name == "." || name == "..") {
            return RemovalFailure{path, EINVAL};
        }
        std::filesystem::path base_path = root.parent_path();
        // The way to the tree is the caller's, links and all; below it nothing is followed.
        UniqueFd base(
            ::open(base_path.empty() ? "." : base_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!base.valid()) {
            const int error = errno;
            if (error == ENOENT) {
                return std::nullopt;
            }
            return RemovalFailure{path, error};
        }
        return Removal(std::move(base), std::move(base_path), name, probe).run();
    } catch (...) {
        return RemovalFailure{path, ENOMEM};
    }
}

void remove_tree_quietly(const std::filesystem::path& path) noexcept {
    static_cast<void>(remove_tree(path));
}

}  // namespace foundation
