#include "bake.hpp"

#include <mutex>
#include <optional>
#include <vector>

#include "archive_set.hpp"
#include "atomic_output.hpp"
#include "landblock.hpp"
#include "output_lock.hpp"
#include "parallel.hpp"
#include "preflight.hpp"
#include "progress.hpp"
#include "record_class.hpp"
#include "scenery.hpp"
#include "sidecar.hpp"

namespace terrakiln {
namespace {

// Up to this many scenery files are each fsync'd; beyond it one syncfs serves them all.
constexpr std::size_t kMaxFilesSyncedOneByOne = 8;

// The inputs are no longer the bytes that were checked and hashed: no sidecar may vouch for them.
ExitStatus inputs_changed(std::ostream& diagnostics, const Error& error) {
    diagnostics << "error: " << error.message
                << "\nterrakiln: the bake did not complete; no sidecar was written\n";
    return ExitStatus::kFailure;
}

ExitStatus write_failed(std::ostream& diagnostics, const Error& error) {
    diagnostics << "error: " << error.message
                << "\nterrakiln: the bake did not complete; no sidecar was written\n";
    return ExitStatus::kWriteFailed;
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

struct SceneryJob {
    const DatArchive& cell;
    const HeightTable& heights;
    const HeightTexts& spelled;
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
    return PendingFile::write(job.dir, scenery_file_name(landblock),
                              render_scenery(landblock, kRegionId, job.mode, *grid, &job.spelled),
                              job.make_durable);
}

}  // namespace

ExitStatus bake(const BakeOptions& options, std::ostream& diagnostics, bool show_progress) {
    auto loaded = load_archives(options.dat_dir);
    if (!loaded) {
        diagnostics << "error: " << loaded.error().message << '\n';
        return ExitStatus::kFailure;
    }
    const ArchiveSet& archives = loaded.value();
    const PreflightOutcome preflight = run_preflight(archives, options.landblocks);
    if (!preflight.passed()) {
        for (const std::string& problem : preflight.problems) {
            diagnostics << problem << '\n';
        }
        diagnostics << "terrakiln: pre-flight refused the input (" << preflight.problems.size()
                    << (preflight.problems.size() == 1 ? " problem" : " problems")
                    << "); nothing was written\n";
        return ExitStatus::kPreflightRefused;
    }

    const auto spelled = HeightTexts::of(*preflight.heights);
    if (!spelled) {
        diagnostics << "error: internal error: a height table that pre-flight accepted cannot be "
                       "written as JSON\n";
        return ExitStatus::kFailure;
    }

    // Held until the output is published: a second bake into the same path waits for it.
    auto locked = OutputLock::acquire(options.out_dir, [&] {
        diagnostics << "terrakiln: waiting for another bake into " << options.out_dir.string()
                    << " to finish" << std::endl;
    });
    if (!locked) {
        return write_failed(diagnostics, locked.error());
    }
    locked.value().remove_leftovers();

    auto opened = OutputDir::open_or_create(options.out_dir);
    if (!opened) {
        return write_failed(diagnostics, opened.error());
    }
    OutputDir& dir = opened.value();
    // A sidecar left by an earlier bake would vouch for files this bake is about to replace, so
    // it goes before the first of them changes.
    auto removed = dir.remove(kSidecarName);
    if (!removed) {
        return write_failed(diagnostics, removed.error());
    }
    if (removed.value()) {
        if (auto synced = dir.sync(); !synced) {
            return write_failed(diagnostics, synced.error());
        }
    }

    const std::vector<std::uint16_t>& landblocks = preflight.landblocks;
    const bool one_by_one = landblocks.size() <= kMaxFilesSyncedOneByOne;
    const SceneryJob job{
        archives[kCell].archive, *preflight.heights, *spelled, options.mode, dir, one_by_one};
    const unsigned workers = worker_count(landblocks.size());
    std::vector<std::optional<PendingFile>> pending(landblocks.size());
    FirstError first_error;
    {
        ProgressLine progress(landblocks.size(), show_progress);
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
        if (auto unchanged = check_inputs_unchanged(archives); !unchanged) {
            return inputs_changed(diagnostics, unchanged.error());
        }
        return write_failed(diagnostics, *first_error.get());
    }
    if (!one_by_one) {
        if (auto synced = dir.sync_filesystem(); !synced) {
            return write_failed(diagnostics, synced.error());
        }
    }
    parallel_for(pending.size(), workers, [&](std::size_t i) {
        if (auto committed = pending[i]->commit(); !committed) {
            first_error.record(committed.error());
            return false;
        }
        return true;
    });
    if (first_error.get()) {
        return write_failed(diagnostics, *first_error.get());
    }
    if (auto synced = dir.sync(); !synced) {
        return write_failed(diagnostics, synced.error());
    }

    // The sidecar vouches for the bytes that were hashed; they must be the ones baked.
    if (auto unchanged = check_inputs_unchanged(archives); !unchanged) {
        return inputs_changed(diagnostics, unchanged.error());
    }

    Provenance provenance;
    for (std::size_t role = 0; role < archives.size(); ++role) {
        provenance.inputs[role] = InputDigest{archives[role].name, archives[role].sha256_hex};
    }
    provenance.region_id = kRegionId;
    provenance.mode = options.mode;
    provenance.generator = generator_id();
    provenance.landblocks = landblocks;
    auto sidecar = PendingFile::write(dir, kSidecarName, render_sidecar(provenance), true);
    if (!sidecar) {
        return write_failed(diagnostics, sidecar.error());
    }
    if (auto committed = sidecar.value().commit(); !committed) {
        return write_failed(diagnostics, committed.error());
    }
    if (auto synced = dir.sync(); !synced) {
        return write_failed(diagnostics, synced.error());
    }
    if (auto published = dir.publish(); !published) {
        return write_failed(diagnostics, published.error());
    }
    return ExitStatus::kBaked;
}

}  // namespace terrakiln
