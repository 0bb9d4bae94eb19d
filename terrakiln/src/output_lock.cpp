#include "terrakiln/src/output_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "foundation/errno_text.hpp"
#include "terrakiln/src/dir_entries.hpp"
#include "terrakiln/src/durable_dirs.hpp"
#include "terrakiln/src/quote.hpp"
#include "terrakiln/src/scenery.hpp"
#include "terrakiln/src/sidecar.hpp"
#include "terrakiln/src/trimmed_path.hpp"

namespace terrakiln {
namespace {

bool all_digits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Takes the flock of `fd`, calling `waiting` first when it is held elsewhere.
bool lock(int fd, const std::function<void()>& waiting) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        return true;
    }
    if (errno != EWOULDBLOCK) {
        return false;
    }
    if (waiting) {
        waiting();
    }
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

bool same_file(int fd, const std::filesystem::path& path) {
    struct stat held {};
    struct stat named {};
    return ::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

bool is_kind(int dir_fd, const std::string& name, mode_t kind) {
    struct stat info {};
    return ::fstatat(dir_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
           (info.st_mode & S_IFMT) == kind;
}

// Temporaries of the tool's files in `dir_fd`.
void remove_temporaries(int dir_fd) {
    for (const std::string& name : entries_of(dir_fd)) {
        if (is_leftover_temporary(dir_fd, name)) {
            ::unlinkat(dir_fd, name.c_str(), 0);
        }
    }
}

// Staging directories of output `name` in `parent_fd`, with the tool's files in them; one that
// holds anything else stays.
void remove_staging_dirs(int parent_fd, const std::string& name) {
    for (const std::string& entry : entries_of(parent_fd)) {
        if (!is_temporary_name(entry, name) || !is_kind(parent_fd, entry, S_IFDIR)) {
            continue;
        }
        const foundation::UniqueFd staging(
            ::openat(parent_fd, entry.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
        if (!staging.valid()) {
            continue;
        }
        for (const std::string& file : entries_of(staging.get())) {
            if (is_own_output_name(file) && is_kind(staging.get(), file, S_IFREG)) {
                ::unlinkat(staging.get(), file.c_str(), 0);
            }
        }
        ::unlinkat(parent_fd, entry.c_str(), AT_REMOVEDIR);
    }
}

// The name of directory `dir_fd` in its parent, symbolic links resolved (the directory's own
// entry, not a link to it): `given` when that is it, else found among the parent's entries;
// empty when it has none there (the root, a directory removed meanwhile).
std::string name_in_parent(int dir_fd, const std::string& given) {
    struct stat own {};
    const foundation::UniqueFd parent(::openat(dir_fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent.valid() || ::fstat(dir_fd, &own) != 0) {
        return {};
    }
    const auto is_own = [&](const std::string& entry) {
        struct stat info {};
        return ::fstatat(parent.get(), entry.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
               info.st_dev == own.st_dev && info.st_ino == own.st_ino;
    };
    if (!given.empty() && given != "." && given != ".." && is_own(given)) {
        return given;
    }
    for (const std::string& entry : entries_of(parent.get())) {
        if (is_own(entry)) {
            return entry;
        }
    }
    return {};
}

}  // namespace

bool is_temporary_name(const std::string& entry, const std::string& final_name) {
    const std::string prefix = "." + final_name + ".tmp-";
    if (final_name.empty() || !entry.starts_with(prefix)) {
        return false;
    }
    const std::string_view rest = std::string_view(entry).substr(prefix.size());
    const auto dash = rest.find('-');
    return dash != std::string_view::npos && all_digits(rest.substr(0, dash)) &&
           all_digits(rest.substr(dash + 1));
}

bool is_leftover_temporary(int dir_fd, const std::string& name) {
    const auto marker = name.rfind(".tmp-");
    return marker != std::string::npos && name.front() == '.' &&
           is_temporary_name(name, name.substr(1, marker - 1)) &&
           is_own_output_name(name.substr(1, marker - 1)) && is_kind(dir_fd, name, S_IFREG);
}

bool is_own_output_name(const std::string& name) {
    return name == kSidecarName || is_scenery_file_name(name);
}

Result<OutputLock> OutputLock::acquire(const std::filesystem::path& out,
                                       const std::function<void()>& waiting) {
    // Everything goes through descriptors and the path as given, never an absolute path, so a
    // working directory deeper than PATH_MAX does not matter.
    const std::filesystem::path trimmed = trimmed_path(out);
    const std::string name = trimmed.filename().string();
    const std::filesystem::path parent_path =
        trimmed.has_parent_path() ? trimmed.parent_path() : std::filesystem::path(".");
    const auto refused = [&out](const std::string& what, int why) {
        return Error{what + " " + quote_text(out) + ": " + foundation::errno_text(why)};
    };
    OutputLock held;
    while (true) {
        // The output directory as it is now: lock it if it exists, else its parent.
        foundation::UniqueFd dir(::open(out.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir.valid()) {
            if (!lock(dir.get(), waiting)) {
                return refused("cannot lock the output directory", errno);
            }
            // Still under its name once locked: not renamed away or replaced meanwhile.
            if (same_file(dir.get(), out)) {
                held.name_ = name_in_parent(dir.get(), name);
                held.locked_ = std::move(dir);
                held.holds_parent_ = false;
                return held;
            }
            continue;
        }
        if (errno != ENOENT || name.empty() || name == "." || name == "..") {
            // Not a directory, or not for us: the output directory reports it when it opens.
            return held;
        }
        if (auto made = create_directories_durably(parent_path); !made) {
            return Error{"cannot create the output directory " + quote_text(out) + ": " +
                         made.error().message};
        }
        foundation::UniqueFd parent(
            ::open(parent_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!parent.valid()) {
            return refused("cannot create the output directory", errno);
        }
        if (!lock(parent.get(), waiting)) {
            return refused("cannot lock the parent of the output directory", errno);
        }
        struct stat info {};
        if (::fstatat(parent.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 &&
            errno == ENOENT) {
            held.locked_ = std::move(parent);
            held.holds_parent_ = true;
            held.name_ = name;
            return held;
        }
        if (::fstatat(parent.get(), name.c_str(), &info, 0) != 0 || !S_ISDIR(info.st_mode)) {
            // Something that is no directory took the name (a symbolic link to nowhere among
            // them): the output directory reports it when it opens.
            return held;
        }
        // Created while this bake waited: its own lock now applies.
    }
}

void OutputLock::remove_leftovers() const {
    if (!locked_.valid()) {
        return;
    }
    if (holds_parent_) {
        remove_staging_dirs(locked_.get(), name_);
        return;
    }
    remove_temporaries(locked_.get());
    // The parent's lock, only if free: a bake creating this output anew holds it throughout.
    const foundation::UniqueFd parent(
        ::openat(locked_.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!name_.empty() && parent.valid() && ::flock(parent.get(), LOCK_EX | LOCK_NB) == 0) {
        remove_staging_dirs(parent.get(), name_);
    }
}

}  // namespace terrakiln
