#include "terrakiln/src/bake.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "foundation/signal_end.hpp"
#include "terrakiln/src/archive_set.hpp"
#include "terrakiln/src/atomic_output.hpp"
#include "terrakiln/src/dir_entries.hpp"
#include "terrakiln/src/file_hash.hpp"
#include "terrakiln/src/interruption.hpp"
#include "terrakiln/src/landblock.hpp"
#include "terrakiln/src/output_lock.hpp"
#include "terrakiln/src/parallel.hpp"
#include "terrakiln/src/preflight.hpp"
#include "terrakiln/src/progress.hpp"
#include "terrakiln/src/quote.hpp"
#include "terrakiln/src/record_class.hpp"
#include "terrakiln/src/scenery.hpp"
#include "terrakiln/src/sha256.hpp"
#include "terrakiln/src/sidecar.hpp"
#include "terrakiln/src/sidecar_file.hpp"
#include "terrakiln/src/trimmed_path.hpp"

namespace terrakiln {
namespace {

// Up to this many scenery files are each fsync'd; beyond it one syncfs serves them all.
constexpr std::size_t kMaxFilesSyncedOneByOne = 8;

// How far this bake has gone with the output, which is what a stop leaves there.
enum class OutputChange {
    kNone,       // an existing directory, nothing of it changed yet
    kStaged,     // a new directory built aside, removed unless it is moved into place
    kReplacing,  // an existing directory whose files this bake has begun to replace
    kPublished,  // a new directory moved into place, its parent not yet synced
};

// Where writing the output stopped and what that left there.
struct OutputStop {
    Error error;
    OutputChange change = OutputChange::kNone;
    std::size_t renamed = 0;  // scenery files renamed over an existing output's so far
};

// What a stop leaves in `out`, said once everything of this bake is cleaned up.
std::string what_is_left(const OutputStop& stop, const std::filesystem::path& out) {
    switch (stop.change) {
        case OutputChange::kNone:
            return quote_text(out) + " is as it was";
        case OutputChange::kStaged:
            return quote_text(out) + " was not created";
        case OutputChange::kPublished:
            return quote_text(out) + " is in place but may not survive a crash";
        case OutputChange::kReplacing:
            break;
    }
    if (stop.renamed == 0) {
        return "no scenery file of " + quote_text(out) +
               " was replaced, but its earlier sidecar is removed";
    }
    return "the scenery files already renamed into " + quote_text(out) +
           " stay, and no sidecar vouches for them";
}

// Says why the bake stopped and what that left in `out`; the exit status for it.
ExitStatus report(const OutputStop& stop, const std::filesystem::path& out,
                  std::ostream& diagnostics) {
    switch (stop.error.cause) {
        case Error::Cause::kFailed:
            diagnostics << "error: " << stop.error.message << '\n';
            return ExitStatus::kFailure;
        case Error::Cause::kRefused:
            diagnostics << stop.error.message << '\n';
            return ExitStatus::kPreflightRefused;
        case Error::Cause::kUnusable:
            diagnostics << "error: " << stop.error.message << '\n';
            return ExitStatus::kPreflightRefused;
        case Error::Cause::kInterrupted:
            diagnostics << "terrakiln: " << stop.error.message << "; " << what_is_left(stop, out)
                        << '\n';
            return ExitStatus::kFailure;  // the caller ends the process by the signal
        case Error::Cause::kWriteFailed:
        case Error::Cause::kInputsChanged:
            break;
    }
    diagnostics << "error: " << stop.error.message
                << "\nterrakiln: the bake did not complete; no sidecar was written; "
                << what_is_left(stop, out) << '\n';
    return stop.error.cause == Error::Cause::kInputsChanged ? ExitStatus::kFailure
                                                            : ExitStatus::kWriteFailed;
}

Error write_failed(Error error) {
    error.cause = Error::Cause::kWriteFailed;
    return error;
}

Error inputs_changed(Error error) {
    error.cause = Error::Cause::kInputsChanged;
    return error;
}

// Fails when a signal has come, saying what the bake was doing.
Status interrupted_while(const std::string& doing) {
    const int signal = interruption();
    if (signal == 0) {
        return {};
    }
    return Error{"interrupted by " + foundation::signal_name(signal) + " while " + doing,
                 Error::Cause::kInterrupted};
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
Result<CheckedInputs> check_inputs(const BakeOptions& options, bool show_progress) {
    if (auto usable = check_dat_dir(options.dat_dir); !usable) {
        return Error{usable.error().message, Error::Cause::kUnusable};
    }
    auto loaded = [&] {
        ProgressLine progress(reading_text, 0, show_progress);
        return load_archives(options.dat_dir, &progress.count());
    }();
    if (!loaded) {
        return loaded.error();
    }
    PreflightOutcome preflight = run_preflight(loaded.value(), options.landblocks);
    // A file that changed under the checks makes their findings moot: that change is the error.
    if (auto unchanged = check_inputs_not_replaced(loaded.value()); !unchanged) {
        return inputs_changed(unchanged.error());
    }
    if (!preflight.passed()) {
        std::string refusal;
        for (const std::string& problem : preflight.problems) {
            refusal += problem + '\n';
        }
        refusal +=
            "terrakiln: pre-flight refused the input (" + std::to_string(preflight.problems_found) +
            (preflight.problems_found == 1 ? " problem" : " problems") + "); nothing was written";
        return Error{std::move(refusal), Error::Cause::kRefused};
    }
    auto line_ends = HeightTexts::of(*preflight.heights);
    if (!line_ends) {
        return Error{
            "internal error: a height table that pre-flight accepted cannot be written as JSON"};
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

// Locks the output, clears what killed bakes left and opens (or stages) the directory. From the
// moment the output is locked a signal is deferred: what this bake makes from here on is
// removed before the process ends by it.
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
    defer_interruptions(
        "terrakiln: ended at once by a second signal; the hidden unfinished files "
        "it left in or beside " +
        quote_text(out_dir) + " are removed by the next bake into it\n");

    auto opened = OutputDir::open_or_create(out_dir);
    if (!opened) {
        return opened.error();
    }
    return PreparedOutput{std::move(locked).value(), std::move(opened).value()};
}

// The digests the output's sidecar records of its scenery files, by landblock, ascending; empty
// when there is no sidecar, it does not read, or it is of the earlier form that records none.
class RecordedDigests {
  public:
    static RecordedDigests of(const OutputDir& dir) {
        RecordedDigests digests;
        if (dir.staged()) {
            return digests;
        }
        auto text = read_sidecar(dir.fd(), kSidecarName);
        auto recorded = text ? parse_sidecar(text.value()) : Result<Provenance>(text.error());
        if (recorded && recorded.value().vouches_for_contents()) {
            digests.recorded_ = std::move(recorded).value();
        }
        return digests;
    }

    // The digest recorded for `landblock`'s scenery file, if one is.
    const std::string* find(std::uint16_t landblock) const {
        const auto& ids = recorded_.landblocks;
        const auto at = std::lower_bound(ids.begin(), ids.end(), landblock);
        if (at == ids.end() || *at != landblock) {
            return nullptr;
        }
        return &recorded_.scenery_sha256[static_cast<std::size_t>(at - ids.begin())];
    }

  private:
    Provenance recorded_;
};

struct SceneryJob {
    const DatArchive& cell;
    const HeightTable& heights;
    const HeightTexts& height_line_ends;
    const std::string& mode;
    const OutputDir& dir;
    const RecordedDigests& recorded;
    bool make_durable;
};

// One landblock's scenery file: its digest, and the temporary that holds it unless the file
// already in the output is these bytes.
struct SceneryFile {
    std::string sha256_hex;
    std::optional<PendingFile> pending;
};

// Whether the output's file `name` is already `sha256_hex`: its sidecar records that digest and
// the file on disk, re-hashed, agrees. Anything else (no record, a file changed since, an error)
// has the file written anew.
Result<bool> already_there(const SceneryJob& job, std::uint16_t landblock, const std::string& name,
                           const std::string& sha256_hex) {
    const std::string* recorded = job.recorded.find(landblock);
    if (recorded == nullptr || *recorded != sha256_hex) {
        return false;
    }
    auto on_disk = hash_file_at(job.dir.fd(), name);
    if (!on_disk) {
        return on_disk.error();
    }
    return on_disk.value().state == FileHash::State::kHashed &&
           on_disk.value().sha256_hex == sha256_hex;
}

Result<SceneryFile> write_scenery(const SceneryJob& job, std::uint16_t landblock) {
    const RecordRef* record = job.cell.find(landblock_record_id(landblock));
    auto payload = record != nullptr ? job.cell.payload(*record) : std::nullopt;
    auto grid = payload ? decode_landblock(*payload, job.heights) : std::nullopt;
    if (!grid) {
        // Pre-flight has vouched for every landblock; reaching this is a defect, not bad input.
        return Error{"internal error: landblock " + hex_landblock(landblock) +
                     " cannot be decoded after pre-flight accepted it"};
    }
    const std::string content =
        render_scenery(landblock, kRegionId, job.mode, *grid, &job.height_line_ends);
    auto digest =
        sha256_hex(ByteView(reinterpret_cast<const std::byte*>(content.data()), content.size()));
    if (!digest) {
        return digest.error();
    }
    SceneryFile file{std::move(digest).value(), std::nullopt};
    const std::string name = scenery_file_name(landblock);
    auto kept = already_there(job, landblock, name, file.sha256_hex);
    if (!kept) {
        return kept.error();
    }
    if (kept.value()) {
        return file;
    }
    auto pending = PendingFile::write(job.dir, name, content, job.make_durable);
    if (!pending) {
        return pending.error();
    }
    file.pending = std::move(pending).value();
    return file;
}

// Answers a signal at once, before the unfinished files are removed, however many there are.
void say_removing(std::size_t unfinished, std::ostream& diagnostics) {
    diagnostics << "terrakiln: interrupted by " << foundation::signal_name(interruption())
                << "; removing " << unfinished
                << (unfinished == 1 ? " unfinished file..." : " unfinished files...") << std::endl;
}

// Removes the temporaries of a bake that a signal stops, saying so first with how many there are
// (and showing progress on a terminal), so the signal is answered at once however long that
// takes.
void remove_unfinished(std::vector<SceneryFile>& files, std::ostream& diagnostics,
                       bool show_progress) {
    const auto unfinished = static_cast<std::size_t>(
        std::count_if(files.begin(), files.end(),
                      [](const SceneryFile& file) { return file.pending.has_value(); }));
    if (unfinished == 0) {
        return;
    }
    say_removing(unfinished, diagnostics);
    ProgressLine progress(removing_text, unfinished, show_progress);
    for (SceneryFile& file : files) {
        if (file.pending) {
            file.pending.reset();
            progress.advance();
        }
    }
}

// What writing the scenery files gives the sidecar: each file's digest, in landblock order, and
// how many files were renamed over an existing output's.
struct SceneryWritten {
    std::vector<std::string> sha256;
    std::size_t renamed = 0;
};

// Writes every scenery file whose bytes are not in the output already and commits them all once
// each is durable; the directory's entries are durable when this succeeds. Until the first
// commit a signal stops it, and the output is as it was; from the first rename over an existing
// directory's file on, the bake goes on to the end whatever comes (but a second signal), so that
// the output is this bake whole. A stop says what it left.
std::variant<SceneryWritten, OutputStop> write_scenery_files(const CheckedInputs& inputs,
                                                             const OutputDir& dir,
                                                             const std::string& mode,
                                                             std::ostream& diagnostics,
                                                             bool show_progress) {
    OutputChange change = dir.staged() ? OutputChange::kStaged : OutputChange::kNone;
    std::atomic<std::size_t> renamed{0};
    std::vector<SceneryFile> files(inputs.landblocks.size());
    const auto stop = [&](Error error) {
        return OutputStop{std::move(error), change, renamed.load()};
    };
    // A signal is answered at once, before the temporaries are removed, however many there are.
    const auto interrupted = [&](Error error) {
        remove_unfinished(files, diagnostics, show_progress);
        return stop(std::move(error));
    };
    const std::vector<std::uint16_t>& landblocks = inputs.landblocks;
    const bool one_by_one = landblocks.size() <= kMaxFilesSyncedOneByOne;
    const RecordedDigests recorded = RecordedDigests::of(dir);
    const SceneryJob job{inputs.archives[kCell].archive,
                         inputs.heights,
                         inputs.height_line_ends,
                         mode,
                         dir,
                         recorded,
                         one_by_one};
    const unsigned workers = worker_count(landblocks.size());
    FirstError first_error;
    std::atomic<std::size_t> written{0};
    std::atomic<std::size_t> to_commit{0};
    {
        ProgressLine progress(baking_text, landblocks.size(), show_progress);
        parallel_for(landblocks.size(), workers, [&](std::size_t i) {
            if (interruption() != 0) {
                return false;
            }
            auto file = write_scenery(job, landblocks[i]);
            if (!file) {
                first_error.record(file.error());
                return false;
            }
            files[i] = std::move(file).value();
            if (files[i].pending) {
                to_commit.fetch_add(1, std::memory_order_relaxed);
            }
            written.fetch_add(1, std::memory_order_relaxed);
            progress.advance();
            return true;
        });
    }
    if (first_error.get()) {
        // A record that no longer reads as it did is a changed input, not a write failure.
        if (auto unchanged = check_inputs_unchanged(inputs.archives); !unchanged) {
            return stop(inputs_changed(unchanged.error()));
        }
        return stop(write_failed(*first_error.get()));
    }
    if (auto running =
            interrupted_while("writing the scenery files (" + std::to_string(written.load()) +
                              " of " + std::to_string(landblocks.size()) + " written)");
        !running) {
        return interrupted(running.error());
    }
    if (!one_by_one && to_commit.load() != 0) {
        const ProgressLine progress(syncing_text, to_commit.load(), show_progress);
        if (auto synced = dir.sync_filesystem(); !synced) {
            return stop(write_failed(synced.error()));
        }
    }
    if (auto running = interrupted_while("making the scenery files durable"); !running) {
        return interrupted(running.error());
    }
    if (!dir.staged()) {
        // The last moment the earlier bake is whole: its sidecar goes now, just before the first
        // of its files may be replaced, so that it never vouches for a mix of two bakes.
        // A sidecar that cannot be removed leaves the earlier bake whole, and says so.
        auto removed = dir.remove(kSidecarName);
        if (!removed) {
            return stop(write_failed(removed.error()));
        }
        change = OutputChange::kReplacing;
        if (removed.value()) {
            if (auto synced = dir.sync(); !synced) {
                return stop(write_failed(synced.error()));
            }
        }
    }
    {
        ProgressLine progress(publishing_text, to_commit.load(), show_progress && !dir.staged());
        parallel_for(files.size(), workers, [&](std::size_t i) {
            if (!files[i].pending) {
                return true;  // kept: the output holds these bytes already
            }
            if (auto committed = files[i].pending->commit(); !committed) {
                first_error.record(committed.error());
                return false;
            }
            if (!dir.staged()) {
                renamed.fetch_add(1);
            }
            progress.advance();
            return true;
        });
    }
    if (first_error.get()) {
        return stop(write_failed(*first_error.get()));
    }
    if (auto synced = dir.sync(); !synced) {
        return stop(write_failed(synced.error()));
    }
    SceneryWritten done{{}, renamed.load()};
    done.sha256.reserve(files.size());
    for (SceneryFile& file : files) {
        done.sha256.push_back(std::move(file.sha256_hex));
    }
    return done;
}

// Writes the sidecar once the inputs are shown unchanged, and publishes the directory.
Status write_sidecar_and_publish(const CheckedInputs& inputs, OutputDir& dir,
                                 const std::string& mode, std::vector<std::string> scenery_sha256,
                                 std::ostream& diagnostics) {
    // A staged directory that a signal stops is removed with every file in it when it is let go.
    const auto stopped_staged = [&](Status running) {
        if (!running) {
            say_removing(entries_of(dir.fd()).size(), diagnostics);
        }
        return running;
    };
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
    provenance.scenery_sha256 = std::move(scenery_sha256);
    // A staged directory is nobody's until it is moved into place: a signal may stop it here.
    if (auto running = dir.staged() ? interrupted_while("writing the sidecar") : Status{};
        !running) {
        return stopped_staged(running);
    }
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
    if (auto running =
            dir.staged() ? interrupted_while("moving the output directory into place") : Status{};
        !running) {
        return stopped_staged(running);
    }
    if (auto published = dir.publish(); !published) {
        return write_failed(published.error());
    }
    return {};
}

// Says how many scenery files of earlier bakes an existing output directory still holds beside
// this bake's: they are kept, and the sidecar lists only what this bake wrote.
void say_what_was_kept(const OutputDir& dir, const std::filesystem::path& out, std::size_t baked,
                       std::ostream& diagnostics) {
    const auto names = entries_of(dir.fd());
    const auto scenery = static_cast<std::size_t>(
        std::count_if(names.begin(), names.end(),
                      [](const std::string& name) { return is_scenery_file_name(name); }));
    if (scenery <= baked) {
        return;
    }
    const std::size_t kept = scenery - baked;
    diagnostics << "terrakiln: kept " << kept << (kept == 1 ? " scenery file" : " scenery files")
                << " of earlier bakes in " << quote_text(out) << "; " << kSidecarName
                << " lists only the " << baked << (baked == 1 ? " landblock" : " landblocks")
                << " baked now\n";
}

// Whether `out` names nothing yet (or cannot name anything: a path through a regular file), so
// that a bake that stops before creating it has not created it.
bool names_nothing(const std::filesystem::path& out) {
    struct stat info {};
    return ::lstat(trimmed_path(out).c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

// Locks, writes and publishes the output. Everything of it this bake holds (temporaries, a
// staged directory not moved into place, the lock) is let go before this returns, so that what
// is said about a stop is what the output is. Nothing when the bake went to the end.
std::optional<OutputStop> write_output(const CheckedInputs& inputs, const BakeOptions& options,
                                       std::ostream& diagnostics, bool show_progress) {
    const bool new_output = names_nothing(options.out_dir);
    auto prepared = prepare_output(options.out_dir, diagnostics);
    if (!prepared) {
        return OutputStop{write_failed(prepared.error()),
                          new_output && names_nothing(options.out_dir) ? OutputChange::kStaged
                                                                       : OutputChange::kNone};
    }
    OutputDir& dir = prepared.value().dir;
    const bool existed = !dir.staged();
    auto written = write_scenery_files(inputs, dir, options.mode, diagnostics, show_progress);
    if (auto* stop = std::get_if<OutputStop>(&written)) {
        return std::move(*stop);
    }
    auto& scenery = std::get<SceneryWritten>(written);
    if (auto published = write_sidecar_and_publish(inputs, dir, options.mode,
                                                   std::move(scenery.sha256), diagnostics);
        !published) {
        const OutputChange change = existed        ? OutputChange::kReplacing
                                    : dir.staged() ? OutputChange::kStaged
                                                   : OutputChange::kPublished;
        return OutputStop{published.error(), change, scenery.renamed};
    }
    if (existed) {
        say_what_was_kept(dir, options.out_dir, inputs.landblocks.size(), diagnostics);
    }
    return std::nullopt;
}

}  // namespace

ExitStatus bake(const BakeOptions& options, std::ostream& diagnostics, bool show_progress) {
    auto checked = check_inputs(options, show_progress);
    if (!checked) {
        return report(OutputStop{checked.error()}, options.out_dir, diagnostics);
    }
    if (auto stop = write_output(checked.value(), options, diagnostics, show_progress)) {
        return report(*stop, options.out_dir, diagnostics);
    }
    if (const int signal = interruption(); signal != 0) {
        diagnostics << "terrakiln: " << foundation::signal_name(signal)
                    << " came while the bake was putting its output in place; it was finished "
                       "first, so "
                    << quote_text(options.out_dir) << " holds this bake whole\n";
    }
    return ExitStatus::kBaked;
}

}  // namespace terrakiln
