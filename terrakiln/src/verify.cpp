#include "terrakiln/src/verify.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/errno_text.hpp"
#include "foundation/unique_fd.hpp"
#include "terrakiln/src/archive_set.hpp"
#include "terrakiln/src/progress.hpp"
#include "terrakiln/src/quote.hpp"
#include "terrakiln/src/record_class.hpp"
#include "terrakiln/src/scenery.hpp"
#include "terrakiln/src/sidecar.hpp"

namespace terrakiln {
namespace {

// Far above the sidecar of a bake of every possible landblock (65,536 ids of 7 bytes).
constexpr off_t kMaxSidecarBytes = off_t{1} << 20U;

// The sidecar's text, or the one line that says why there is none to check.
Result<std::string> read_sidecar(int out_fd, const std::string& shown) {
    const foundation::UniqueFd fd(
        ::openat(out_fd, kSidecarName, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (!fd.valid()) {
        return Error{shown + (errno == ENOENT
                                  ? " is missing: the output holds no finished bake"
                                  : " cannot be opened: " + foundation::errno_text(errno))};
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_size > kMaxSidecarBytes) {
        return Error{shown + " is not a sidecar this tool wrote (not a regular file of at most " +
                     std::to_string(kMaxSidecarBytes) + " bytes)"};
    }
    std::string text(static_cast<std::size_t>(info.st_size) + 1, '\0');
    std::size_t filled = 0;
    while (filled < text.size()) {
        const ssize_t got = ::read(fd.get(), text.data() + filled, text.size() - filled);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return Error{shown + " cannot be read: " + foundation::errno_text(errno)};
        }
        if (got == 0) {
            break;
        }
        filled += static_cast<std::size_t>(got);
    }
    if (filled > static_cast<std::size_t>(info.st_size)) {
        return Error{shown + " grew while it was being read"};
    }
    text.resize(filled);
    return text;
}

// One input as found now: its digest, or the line that says why it has none.
struct InputFound {
    std::string shown;
    std::optional<std::string> problem;
    std::string sha256_hex;
};

// Hashes the recorded inputs side by side, through the bake's one read of them, so each digest
// is the one a bake records; a failure of the hashing library is the error.
Result<std::array<InputFound, 3>> hash_inputs(const std::filesystem::path& dat_dir,
                                              const Provenance& recorded, bool show_progress) {
    ProgressLine progress(reading_text, 0, show_progress);
    auto read = read_side_by_side(
        dat_dir,
        {recorded.inputs[0].file_name, recorded.inputs[1].file_name, recorded.inputs[2].file_name},
        ReadPurpose::kDigest, &progress.count());
    if (!read) {
        return read.error();
    }
    std::array<InputFound, 3> found;
    for (std::size_t i = 0; i < found.size(); ++i) {
        const LoadedArchive& archive = read.value()[i];
        found[i].shown = archive.shown;
        if (!archive.source) {
            found[i].problem = "missing or unusable: it " + archive.read_problem.value_or("");
        } else if (auto read_failure = archive.source->read_failure()) {
            found[i].problem = read_failure->message;
        } else if (!archive.source->check_unchanged()) {
            found[i].problem = kChangedWhileRead;
        }
        found[i].sha256_hex = archive.sha256_hex;
    }
    return found;
}

// Every difference between what the sidecar records and what is there now, one line each.
Result<std::vector<std::string>> differences(const BakeOptions& options, int out_fd,
                                             const Provenance& recorded, bool show_progress) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < recorded.inputs.size(); ++i) {
        if (recorded.inputs[i].file_name != kArchiveNames[i]) {
            lines.push_back("the sidecar names input " + quote_text(recorded.inputs[i].file_name) +
                            " where this tool records " + kArchiveNames[i]);
        }
    }
    const auto recorded_as = [&lines](const char* what, const std::string& value,
                                      const std::string& expected) {
        if (value != expected) {
            lines.push_back("the sidecar records " + std::string(what) + " " + quote_text(value) +
                            ", this tool bakes with " + expected);
        }
    };
    recorded_as("the region", hex_id(recorded.region_id), hex_id(kRegionId));
    recorded_as("bake mode", recorded.mode, kModeAceCompat);
    recorded_as("generator", recorded.generator, generator_id());
    if (!lines.empty()) {
        return lines;  // not this tool's bake: its inputs say nothing
    }

    for (const std::uint16_t landblock : recorded.landblocks) {
        const std::string name = scenery_file_name(landblock);
        struct stat info {};
        if (::fstatat(out_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(info.st_mode)) {
            lines.push_back(quote_text(options.out_dir / name) +
                            " is missing or not a regular file (the sidecar records " +
                            hex_landblock(landblock) + " as baked)");
        }
    }
    if (auto usable = check_dat_dir(options.dat_dir); !usable) {
        lines.push_back(usable.error().message);
        return lines;
    }
    auto found = hash_inputs(options.dat_dir, recorded, show_progress);
    if (!found) {
        return found.error();
    }
    for (std::size_t i = 0; i < found.value().size(); ++i) {
        const InputFound& input = found.value()[i];
        if (input.problem) {
            lines.push_back(input.shown + ": " + *input.problem);
        } else if (input.sha256_hex != recorded.inputs[i].sha256_hex) {
            lines.push_back(input.shown + ": its SHA-256 is " + input.sha256_hex +
                            ", the sidecar records " + quote_text(recorded.inputs[i].sha256_hex));
        }
    }
    return lines;
}

}  // namespace

ExitStatus verify(const BakeOptions& options, std::ostream& report, std::ostream& diagnostics,
                  bool show_progress) {
    const auto mismatch = [&diagnostics](const std::string& line) {
        diagnostics << "error: " << line << '\n';
        return ExitStatus::kMismatch;
    };
    const foundation::UniqueFd out(
        ::open(options.out_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!out.valid()) {
        return mismatch("cannot read the output directory " + quote_text(options.out_dir) + ": " +
                        foundation::errno_text(errno));
    }
    const std::string sidecar_shown = quote_text(options.out_dir / kSidecarName);
    auto text = read_sidecar(out.get(), sidecar_shown);
    if (!text) {
        return mismatch(text.error().message);
    }
    auto recorded = parse_sidecar(text.value());
    if (!recorded) {
        return mismatch(sidecar_shown + ": " + recorded.error().message);
    }
    auto lines = differences(options, out.get(), recorded.value(), show_progress);
    if (!lines) {
        diagnostics << "error: " << lines.error().message << '\n';
        return ExitStatus::kFailure;
    }
    for (const std::string& line : lines.value()) {
        diagnostics << "error: " << line << '\n';
    }
    if (!lines.value().empty()) {
        diagnostics << "terrakiln: " << quote_text(options.out_dir)
                    << " does not match its sidecar (" << lines.value().size()
                    << (lines.value().size() == 1 ? " difference" : " differences") << ")\n";
        return ExitStatus::kMismatch;
    }
    report << "terrakiln: " << quote_text(options.out_dir) << " matches its sidecar: 3 inputs, "
           << recorded.value().landblocks.size()
           << (recorded.value().landblocks.size() == 1 ? " scenery file\n" : " scenery files\n");
    return ExitStatus::kBaked;
}

}  // namespace terrakiln
