#include "terrakiln_preflight/frame/workspace.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <mutex>
#include <optional>
#include <system_error>

#include "foundation/errno_text.hpp"
#include "foundation/utf8_lossy.hpp"
#include "testrun/fail.hpp"

namespace terrakiln_preflight {

namespace {

// The workspaces made so far, for remove_workspaces_again. Two tests make theirs at once.
struct MadeWorkspaces {
    std::mutex guard;
    std::vector<std::filesystem::path> paths;
};

MadeWorkspaces& made_workspaces() {
    static MadeWorkspaces made;
    return made;
}

Workspace remembered(Workspace workspace) {
    MadeWorkspaces& made = made_workspaces();
    const std::lock_guard lock(made.guard);
    made.paths.push_back(workspace.path());
    return workspace;
}

bool is_existing_directory(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);  // follows links; any error counts as no
}

std::string to_decimal(Nanos value) {
    std::string digits;
    do {
        digits.push_back(static_cast<char>('0' + static_cast<int>(value % 10)));
        value /= 10;
    } while (value != 0);
    std::reverse(digits.begin(), digits.end());
    return digits;
}

// A run dir that did not exist before: made with a plain mkdir, never adopted, since whatever
// holds the name already (another run's workspace, after a clock step or under the same pid in
// another pid namespace) would be shared and then deleted with this one.
std::filesystem::path new_run_dir(const std::filesystem::path& area, Nanos (*read_clock)()) {
    const auto pid = static_cast<std::uint32_t>(::getpid());
    for (int attempt = 0; attempt < run_dir_attempts; ++attempt) {
        std::filesystem::path run_dir =
            area / run_dir_name(pid, issue_unique_reading(read_clock()));
        if (::mkdir(run_dir.c_str(), 0777) == 0) {
            return run_dir;
        }
        const int error = errno;
        if (error != EEXIST) {
            testrun::fail("create scratch run dir: " + run_dir.native() + ": " +
                          foundation::errno_text(error));
        }
    }
    std::string message = "create scratch run dir: ";
    message += std::to_string(run_dir_attempts);
    message += " names in a row already exist in ";
    message += area.native();
    testrun::fail(message);
}

}  // namespace

Nanos nanos_since_epoch(std::int64_t seconds, std::int64_t nanoseconds) {
    if (seconds < 0) {
        return 0;
    }
    return static_cast<Nanos>(seconds) * 1'000'000'000U + static_cast<Nanos>(nanoseconds);
}

Nanos read_wall_clock() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return nanos_since_epoch(now.tv_sec, now.tv_nsec);
}

Nanos issue_unique_reading(Nanos reading) {
    // The lowest reading that may still be issued; 0 until the first one, so a clock before the
    // epoch still names the first run dir "-0". A mutex rather than a 128-bit atomic, which
    // would need libatomic loaded at every start-up for one call per workspace.
    static std::mutex guard;
    static Nanos lowest_free = 0;
    const std::lock_guard lock(guard);
    const Nanos issued = std::max(reading, lowest_free);
    lowest_free = issued + 1;
    return issued;
}

std::string run_dir_name(std::uint32_t pid, Nanos nanos) {
    return "run-" + to_decimal(pid) + "-" + to_decimal(nanos);
}

Workspace scratch_root_at(const ScratchPlace& place, Nanos (*read_clock)()) {
    if (is_existing_directory(place.base)) {
        std::error_code ignored;  // whether the area is usable is decided by the check below
        std::filesystem::create_directories(place.area, ignored);
        if (is_existing_directory(place.area)) {
            return remembered(
                Workspace(foundation::TempDir::own(new_run_dir(place.area, read_clock)), true));
        }
    }
    auto created = foundation::TempDir::create_in(place.temp_parent, "terrakiln_preflight");
    if (auto* error = std::get_if<std::string>(&created)) {
        testrun::fail("tempdir fallback: " + foundation::decode_utf8_lossy(*error));
    }
    return remembered(Workspace(std::move(std::get<foundation::TempDir>(created)), false));
}

std::vector<foundation::RemovalFailure> remove_workspaces_again() {
    MadeWorkspaces& made = made_workspaces();
    const std::lock_guard lock(made.guard);
    std::vector<foundation::RemovalFailure> stayed;
    for (const std::filesystem::path& path : made.paths) {
        if (std::optional<foundation::RemovalFailure> failure = foundation::remove_tree(path)) {
            stayed.push_back(std::move(*failure));
        }
    }
    return stayed;
}

Workspace scratch_root() {
    return scratch_root_at(ScratchPlace{std::filesystem::path(preferred_scratch_base),
                                        std::filesystem::path(scratch_area),
                                        foundation::TempDir::system_temp_directory()},
                           read_wall_clock);
}

}  // namespace terrakiln_preflight
