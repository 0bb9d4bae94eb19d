#include "terrakiln/src/durable_dirs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

#include "foundation/errno_text.hpp"
#include "foundation/unique_fd.hpp"
#include "terrakiln/src/trimmed_path.hpp"

namespace terrakiln {

Status create_directories_durably(const std::filesystem::path& dir) {
    // Relative as given: a working directory deeper than PATH_MAX has no absolute path to use.
    std::filesystem::path at = trimmed_path(dir);
    // The missing directories, innermost first; the walk up ends at the first that exists.
    std::vector<std::filesystem::path> missing;
    for (; !at.empty(); at = at.parent_path()) {  // the empty path: the working directory
        struct stat info {};
        if (::stat(at.c_str(), &info) == 0) {
            if (!S_ISDIR(info.st_mode)) {
                return Error{foundation::errno_text(ENOTDIR)};
            }
            break;
        }
        if (errno != ENOENT || !at.has_relative_path()) {
            return Error{foundation::errno_text(errno)};
        }
        missing.push_back(at);
    }
    std::reverse(missing.begin(), missing.end());  // outermost first
    for (const std::filesystem::path& made : missing) {
        if (::mkdir(made.c_str(), 0777) != 0) {
            // A directory made by someone else meanwhile is as good (its entry is made durable
            // too); anything else under the name, a symbolic link to nowhere among them, is not.
            struct stat info {};
            const int why = errno;
            if (why != EEXIST || ::stat(made.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
                return Error{foundation::errno_text(why)};
            }
        }
        const std::filesystem::path parent =
            made.has_parent_path() ? made.parent_path() : std::filesystem::path(".");
        const foundation::UniqueFd parent_fd(
            ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!parent_fd.valid() || ::fsync(parent_fd.get()) != 0) {
            return Error{"cannot sync " + parent.string() + ": " + foundation::errno_text(errno)};
        }
    }
    return {};
}

}  // namespace terrakiln
