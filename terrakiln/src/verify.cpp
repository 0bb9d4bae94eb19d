/*
 * Checks a finished bake against its sidecar, cheapest evidence first: the recorded names and
 * settings, then the scenery files, then the inputs, which are read and hashed again. Differences
 * travel as lines of text from the helpers to `verify`, which prints them and picks the exit
 * status. A non-empty list means a mismatch, while an Error from the comparison means it could not
 * be completed. The output directory is opened once, and its descriptor serves the sidecar,
 * leftovers and scenery checks alike.
 */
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
#include "terrakiln/src/scenery_check.hpp"
#include "terrakiln/src/sidecar.hpp"
#include "terrakiln/src/sidecar_file.hpp"

namespace terrakiln {
namespace {

// One input as found now: its digest, or the line that says why it has none.
struct InputFound {
    std::string shown;
    // When set, `sha256_hex` is not to be relied on: `differences` reports the problem and skips
    // the digest.
    std::optional<std::string> problem;
    std::string sha256_hex;
};

// Hashes the recorded inputs side by side, through the bake's one read of them, so each digest
// is the one a bake records; a failure of the hashing library is the error.
Result<std::array<InputFound, 3>> hash_inputs(const std::filesystem::path& dat_dir,
                                              const Provenance& recorded, bool show_progress) {
    ProgressLine progress(reading_text, 0, show_progress);
    // The read counts into `progress` through a pointer, so `progress` has to be declared first
    // and outlive the call.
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
        // The order matters: the later branches dereference `source`, so its absence is settled
        // first, and a failed read is reported in preference to a change during the read.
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
    const std::string sidecar = quote_text(options.out_dir / kSidecarName);
    for (std::size_t i = 0; i < recorded.inputs.size(); ++i) {
        // Compared by position, so two valid names in swapped places give two lines.
        if (recorded.inputs[i].file_name != kArchiveNames[i]) {
            lines.push_back(sidecar + " names input " + quote_text(recorded.inputs[i].file_name) +
                            " where this tool records " + kArchiveNames[i]);
        }
    }
    // Adds a line only when the texts differ. The recorded value comes from the sidecar and is
    // quoted; the expected one is this tool's own and is printed bare.
    const auto recorded_as = [&](const char* what, const std::string& value,
                                 const std::string& expected) {
        if (value != expected) {
            lines.push_back(sidecar + " records " + std::string(what) + " " + quote_text(value) +
                            ", this tool bakes with " + expected);
        }
    };
    recorded_as("the region", hex_id(recorded.region_id), hex_id(kRegionId));
    recorded_as("bake mode", recorded.mode, kModeAceCompat);
    recorded_as("generator", recorded.generator, generator_id());
    // Past this return the recorded file names equal kArchiveNames, so a sidecar cannot make
    // `hash_inputs` look for files of other names.
    if (!lines.empty()) {
        return lines;  // not this tool's bake: its inputs say nothing
    }

    auto scenery = check_scenery_files(out_fd, options.out_dir, recorded);
    if (!scenery) {
        return scenery.error();
    }
    // Replaces a list that is empty at this point, so no earlier line is lost.
    lines = std::move(scenery).value();
    // An unusable input directory gives one line in place of one per input, and the scenery
    // differences already found are still reported.
    if (auto usable = check_dat_dir(options.dat_dir); !usable) {
        lines.push_back(usable.error().message);
        return lines;
    }
    auto found = hash_inputs(options.dat_dir, recorded, show_progress);
    if (!found) {
        // The error stands for the whole result; the lines gathered so far are not returned with
        // it.
        return found.error();
    }
    for (std::size_t i = 0; i < found.value().size(); ++i) {
        const InputFound& input = found.value()[i];
        // The problem comes first, so an input that failed or changed while being read yields one
        // line, not a digest mismatch as well.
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

// An output directory that cannot be opened, or a sidecar that cannot be read or parsed, counts as
// one difference and gives kMismatch. kFailure is kept for an Error from `differences`.
ExitStatus verify(const BakeOptions& options, std::ostream& report, std::ostream& diagnostics,
                  bool show_progress) {
    const std::string out_shown = quote_text(options.out_dir);
    // What is worth saying but is no difference: said after the differences, before the summary.
    std::vector<std::string> notes;
    // Holds `notes` by reference, so notes added after this definition are printed too. Only
    // differences are counted: two lines and one note end in "(2 differences)".
    const auto mismatched = [&](const std::vector<std::string>& lines) {
        for (const std::string& line : lines) {
            diagnostics << "error: " << line << '\n';
        }
        for (const std::string& note : notes) {
            diagnostics << note << '\n';
        }
        diagnostics << "terrakiln: " << out_shown << " does not match its sidecar (" << lines.size()
                    << (lines.size() == 1 ? " difference" : " differences") << ")\n";
        return ExitStatus::kMismatch;
    };
    const foundation::UniqueFd out(
        ::open(options.out_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!out.valid()) {
        return mismatched({"cannot read the output directory " + out_shown + ": " +
                           foundation::errno_text(errno)});
    }
    if (auto leftovers = leftovers_note(out.get(), options.out_dir)) {
        notes.push_back(std::move(*leftovers));
    }
    const std::string sidecar_shown = quote_text(options.out_dir / kSidecarName);
    auto text = read_sidecar(out.get(), sidecar_shown);
    if (!text) {
        return mismatched({text.error().message});
    }
    auto recorded = parse_sidecar(text.value());
    if (!recorded) {
        return mismatched({sidecar_shown + ": " + recorded.error().message});
    }
    auto lines = differences(options, out.get(), recorded.value(), show_progress);
    // Without a completed comparison there is no verdict, so neither the notes nor a summary line
    // is printed.
    if (!lines) {
        diagnostics << "error: " << lines.error().message << '\n';
        return ExitStatus::kFailure;
    }
    const std::size_t scenery_files = recorded.value().landblocks.size();
    if (!recorded.value().vouches_for_contents()) {
        // Goes ahead of a leftovers note that may already be in the list. It is a note and no
        // difference, so a sidecar without scenery digests can still match.
        notes.insert(notes.begin(), earlier_form_note(options.out_dir, scenery_files));
    }
    if (!lines.value().empty()) {
        return mismatched(lines.value());
    }
    // On a match the notes still go to `diagnostics`, which leaves `report` with the summary line
    // alone.
    for (const std::string& note : notes) {
        diagnostics << note << '\n';
    }
    report << "terrakiln: " << out_shown << " matches its sidecar: 3 inputs, " << scenery_files
           << (scenery_files == 1 ? " scenery file\n" : " scenery files\n");
    return ExitStatus::kBaked;
}

}  // namespace terrakiln
