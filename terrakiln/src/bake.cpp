#include "terrakiln/src/bake.hpp"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "terrakiln/src/archive_set.hpp"
#include "terrakiln/src/atomic_output.hpp"
#include "terrakiln/src/landblock.hpp"
#include "terrakiln/src/output_lock.hpp"
#include "terrakiln/src/parallel.hpp"
#include "terrakiln/src/preflight.hpp"
#include "terrakiln/src/progress.hpp"
#include "terrakiln/src/quote.hpp"
#include "terrakiln/src/record_class.hpp"
#include "terrakiln/src/scenery.hpp"
#include "terrakiln/src/sidecar.hpp"

namespace terrakiln {
namespace {

// Up to this many scenery files are each fsync'd; beyond it one syncfs serves them all.
constexpr std::size_t kMaxFilesSyncedOneByOne = 8;

// A phase's outcome: what the next phase needs, or the exit status of a bake that it stopped,
// its diagnostics written already.
template <class T>
using Phase = std::variant<T, ExitStatus>;

// Why the writing phases stop.
struct WriteStop {
    enum class Cause {
        kWriteFailed,
        // The inputs are no longer the bytes that were checked and hashed: no sidecar may vouch
        // for them.
        kInputsChanged,
    };
    Cause cause;
    Error error;
};

ExitStatus report(const WriteStop& stop, std::ostream& diagnostics) {
    diagnostics << "error: " << stop.error.message
                << "\nterrakiln: the bake did not complete; no sidecar was written\n";
    return stop.cause == WriteStop::Cause::kInputsChanged ? ExitStatus::kFailure
                                                          : ExitStatus::kWriteFailed;
}

WriteStop write_failed(Error error) {
    return WriteStop{WriteStop::Cause::kWriteFailed, std::move(error)};
}

WriteStop inputs_changed(Error error) {
    return WriteStop{WriteStop::Cause::kInputsChanged, std::move(error)};
}

// Keeps the first error that any worker meets.
class FirstError {
  public:
    void record(Error error) {
        const std::lock_guard lock(lock_);
        if (!error_) {
            error_ = std::move(error);
        }
    }
    const std::optional<Error>& get() const { return error_; }

  private:
    std::mutex lock_;
    std::optional<Error> error_;
};

// What pre-flight vouched for: the archives as read and hashed, the landblocks to bake and the
// region's heights (also as pre-rendered vertex line ends).
struct CheckedInputs {
    ArchiveSet archives;
    std::vector<std::uint16_t> landblocks;
    HeightTable heights;
    HeightTexts height_line_ends;
};

// Loads the archives and runs pre-flight over them; nothing is written before this passes.
Phase<CheckedInputs> check_inputs(const BakeOptions& options, std::ostream& diagnostics,
                                  bool show_progress) {
    if (auto usable = check_dat_dir(options.dat_dir); !usable) {
        diagnostics << "error: " << usable.error().message << '\n';
        return ExitStatus::kPreflightRefused;
    }
    auto loaded = [&] {
        ProgressLine progress(reading_text, 0, show_progress);
        return load_archives(options.dat_dir, &progress.count());
    }();
    if (!loaded) {
        diagnostics << "error: " << loaded.error().message << '\n';
        return ExitStatus::kFailure;
    }
    PreflightOutcome preflight = run_preflight(loaded.value(), options.landblocks);
    // A file that changed under the checks makes their findings moot: that change is the error.
    if (auto unchanged = check_inputs_not_replaced(loaded.value()); !unchanged) {
        return report(inputs_changed(unchanged.error()), diagnostics);
    }
    if (!preflight.passed()) {
        for (const std::string& problem : preflight.problems) {
            diagnostics << problem << '\n';
        }
        diagnostics << "terrakiln: pre-flight refused the input (" << preflight.problems.size()
                    << (preflight.problems.size() == 1 ? " problem" : " problems")
                    << "); nothing was written\n";
        return ExitStatus::kPreflightRefused;
    }
    auto line_ends = HeightTexts::of(*preflight.heights);
    if (!line_ends) {
        diagnostics << "error: internal error: a height table that pre-flight accepted cannot be "
                       "written as JSON\n";
        return ExitStatus::kFailure;
    }
    return CheckedInputs{std::move(loaded).value(), std::move(preflight.landblocks),
                         *preflight.heights, *line_ends};
}

// The output directory, open, with the lock that keeps other bakes out of it until this one
// has published (the lock is released after the directory is closed).
struct PreparedOutput {
    OutputLock lock;
    OutputDir dir;
};

// Locks the output, clears what killed bakes left and opens (or stages) the directory, with no
// sidecar in it any more.
Result<PreparedOutput> prepare_output(const std::filesystem::path& out_dir,
                                      std::ostream& diagnostics) {
    auto locked = OutputLock::acquire(out_dir, [&] {
        diagnostics << "terrakiln: waiting for another bake into " << quote_text(out_dir)
                    << " to finish" << std::endl;
    });
    if (!locked) {
        return locked.error();
    }
    locked.value().remove_leftovers();

    auto opened = OutputDir::open_or_create(out_dir);
    if (!opened) {
        return opened.error();
    }
    PreparedOutput output{std::move(locked).value(), std::move(opened).value()};
    // A sidecar left by an earlier bake would vouch for files this bake is about to replace, so
    // it goes before the first of them changes.
    auto removed = output.dir.remove(kSidecarName);
    if (!removed) {
        return removed.error();
    }
    if (removed.value()) {
        if (auto synced = output.dir.sync(); !synced) {
            return synced.error();
        }
    }
    return output;
}

struct SceneryJob {
    const DatArchive& cell;
    const HeightTable& heights;
    const HeightTexts& height_line_ends;
    const std::string& mode;
    const OutputDir& dir;
    bool make_durable;
};

Result<PendingFile> write_scenery(const SceneryJob& job, std::uint16_t landblock) {
    const RecordRef* record = job.cell.find(landblock_record_id(landblock));
    auto payload = record != nullptr ? job.cell.payload(*record) : std::nullopt;
    auto grid = payload ? decode_landblock(*payload, job.heights) : std::nullopt;
    if (!grid) {
        // Pre-flight has vouched for every landblock; reaching this is a defect, not bad input.
        return Error{"internal error: landblock " + hex_landblock(landblock) +
                     " cannot be decoded after pre-flight accepted it"};
    }
    return PendingFile::write(
        job.dir, scenery_file_name(landblock),
        render_scenery(landblock, kRegionId, job.mode, *grid, &job.height_line_ends),
        job.make_durable);
}

// Writes every scenery file and commits them all once each is durable; the directory's entries
// are durable when this succeeds.
std::optional<WriteStop> write_scenery_files(const CheckedInputs& inputs, const OutputDir& dir,
                                             const std::string& mode, bool show_progress) {
    const std::vector<std::uint16_t>& landblocks = inputs.landblocks;
    const bool one_by_one = landblocks.size() <= kMaxFilesSyncedOneByOne;
    const SceneryJob job{inputs.archives[kCell].archive,
                         inputs.heights,
                         inputs.height_line_ends,
                         mode,
                         dir,
                         one_by_one};
    const unsigned workers = worker_count(landblocks.size());
    std::vector<std::optional<PendingFile>> pending(landblocks.size());
    FirstError first_error;
    {
        ProgressLine progress(baking_text, landblocks.size(), show_progress);
        parallel_for(landblocks.size(), workers, [&](std::size_t i) {
            auto written = write_scenery(job, landblocks[i]);
            if (!written) {
                first_error.record(written.error());
                return false;
            }
            pending[i] = std::move(written).value();
            progress.advance();
            return true;
        });
    }
    if (first_error.get()) {
        // A record that no longer reads as it did is a changed input, not a write failure.
        if (auto unchanged = check_inputs_unchanged(inputs.archives); !unchanged) {
            return inputs_changed(unchanged.error());
        }
        return write_failed(*first_error.get());
    }
    if (!one_by_one) {
        const ProgressLine progress(syncing_text, pending.size(), show_progress);
        if (auto synced = dir.sync_filesystem(); !synced) {
            return write_failed(synced.error());
        }
    }
    {
        ProgressLine progress(publishing_text, pending.size(), show_progress && !dir.staged());
        parallel_for(pending.size(), workers, [&](std::size_t i) {
            if (auto committed = pending[i]->commit(); !committed) {
                first_error.record(committed.error());
                return false;
            }
            progress.advance();
            return true;
        });
    }
    if (first_error.get()) {
        return write_failed(*first_error.get());
    }
    if (auto synced = dir.sync(); !synced) {
        return write_failed(synced.error());
    }
    return std::nullopt;
}

// Writes the sidecar once the inputs are shown unchanged, and publishes the directory.
std::optional<WriteStop> write_sidecar_and_publish(const CheckedInputs& inputs, OutputDir& dir,
                                                   const std::string& mode) {
    // The sidecar vouches for the bytes that were hashed; they must be the ones baked.
    if (auto unchanged = check_inputs_unchanged(inputs.archives); !unchanged) {
        return inputs_changed(unchanged.error());
    }

    Provenance provenance;
    for (std::size_t role = 0; role < inputs.archives.size(); ++role) {
        provenance.inputs[role] =
            InputDigest{inputs.archives[role].name, inputs.archives[role].sha256_hex};
    }
    provenance.region_id = kRegionId;
    provenance.mode = mode;
    provenance.generator = generator_id();
    provenance.landblocks = inputs.landblocks;
    auto sidecar = PendingFile::write(dir, kSidecarName, render_sidecar(provenance), true);
    if (!sidecar) {
        return write_failed(sidecar.error());
    }
    if (auto committed = sidecar.value().commit(); !committed) {
        return write_failed(committed.error());
    }
    if (auto synced = dir.sync(); !synced) {
        return write_failed(synced.error());
    }
    if (auto published = dir.publish(); !published) {
        return write_failed(published.error());
    }
    return std::nullopt;
}

}  // namespace

ExitStatus bake(const BakeOptions& options, std::ostream& diagnostics, bool show_progress) {
    auto checked = check_inputs(options, diagnostics, show_progress);
    if (const auto* stopped = std::get_if<ExitStatus>(&checked)) {
        return *stopped;
    }
    const CheckedInputs& inputs = std::get<CheckedInputs>(checked);

    auto prepared = prepare_output(options.out_dir, diagnostics);
    if (!prepared) {
        return report(write_failed(prepared.error()), diagnostics);
    }
    OutputDir& dir = prepared.value().dir;

    if (auto stop = write_scenery_files(inputs, dir, options.mode, show_progress)) {
        return report(*stop, diagnostics);
    }
    if (auto stop = write_sidecar_and_publish(inputs, dir, options.mode)) {
        return report(*stop, diagnostics);
    }
    return ExitStatus::kBaked;
}

}  // namespace terrakiln
