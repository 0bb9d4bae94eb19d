// The bake tool signalled while it bakes (SIGINT, SIGTERM, SIGHUP), into a new output directory
// and into one holding an earlier bake. The tool is stopped (SIGSTOP) at a random moment, what it
// has made so far is looked at, and then the signal is sent and the tool let go on: whatever the
// moment, it ends by that signal and leaves the output tree exactly as it found it, or (once it
// had begun to replace files, or had finished) as this bake whole, and nothing hidden anywhere.
// Outputs go to a tmpfs in a private mount namespace where that is permitted (fsync is cheap
// there), otherwise to the temporary directory.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <numeric>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <thread>

#include "foundation/unique_fd.hpp"
#include "terrakiln/tests/manual_page.hpp"
#include "terrakiln/tests/private_mount.hpp"
#include "terrakiln/tests/tool_fixture.hpp"

namespace terrakiln::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::uint16_t kLandblocks = 1500;
// Stops at random moments until this many landed while the bake had temporaries and nothing of
// the output was replaced yet (and, into an existing directory, one once it was replacing
// files); far more tries than that need on a loaded machine.
constexpr int kWantedCleanUps = 2;
constexpr int kMaxTries = 80;

std::string name_of(int signal) {
    return signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "SIGHUP";
}

// Every entry under `root`, hidden ones included, with a file's bytes ("/" marks a directory).
using Tree = std::map<std::string, std::string>;

Tree tree_of(const std::filesystem::path& root) {
    Tree tree;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        const std::string name = entry.path().lexically_relative(root).string();
        tree[name] = entry.is_directory() ? "/" : read_text(entry.path());
    }
    return tree;
}

bool has_hidden_entry(const Tree& tree) {
    for (const auto& [name, content] : tree) {
        if (name.find("/.") != std::string::npos || name.starts_with(".")) {
            return true;
        }
    }
    return false;
}

// Files this bake has not finished: hidden ones, or any in a hidden (staging) directory.
std::size_t hidden_files(const Tree& tree) {
    std::size_t count = 0;
    for (const auto& [name, content] : tree) {
        const bool hidden = name.find("/.") != std::string::npos || name.starts_with(".");
        count += hidden && content != "/" ? 1 : 0;
    }
    return count;
}

// The number in "terrakiln: interrupted by SIGNAL; removing N unfinished files...", the line
// that answers a signal at once, before the files are removed; nothing when `log` has none.
std::optional<std::size_t> removing_count(const std::string& log, const std::string& signal) {
    const std::string start = "terrakiln: interrupted by " + signal + "; removing ";
    const auto at = log.find(start);
    if (at == std::string::npos || (at != 0 && log[at - 1] != '\n')) {
        return std::nullopt;
    }
    const std::string line = log.substr(at, log.find('\n', at) - at);
    std::size_t digits = 0;
    const std::size_t count = std::stoul(line.substr(start.size()), &digits);
    const std::string rest = line.substr(start.size() + digits);
    if (rest != (count == 1 ? " unfinished file..." : " unfinished files...")) {
        return std::nullopt;
    }
    return count;
}

// A set whose heights differ with `variant`, so that every scenery file of one set differs from
// the other's: a file replaced by this bake is seen as such.
DatSet variant_set(float variant) {
    std::vector<std::uint16_t> ids(kLandblocks);
    std::iota(ids.begin(), ids.end(), std::uint16_t{0x0100});
    DatSet set = clean_set(ids);
    HeightValues heights{};
    heights.fill(variant);
    set.portal = build_dat({{kRegion, region_payload(heights)}});
    return set;
}

// Waits until the child has stopped, or has exited, leaving it to be reaped by its owner.
bool wait_stopped(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info,
                     WSTOPPED | WEXITED | WNOHANG | WNOWAIT) != 0) {
            return false;
        }
        if (info.si_pid == pid) {
            return true;
        }
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

class InterruptionTool : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!enter_private_mounts()) {
            mount_.emplace(Mount::tmpfs(scratch_.path() / "fast", "size=128m"));
            base_ = scratch_.path() / "fast";
        }
        std::filesystem::create_directories(new_dats_);
        std::filesystem::create_directories(earlier_dats_);
        variant_set(0.0F).write(new_dats_);
        variant_set(2.5F).write(earlier_dats_);
        // The two trees a signalled bake may leave: the earlier bake, with a file of the user's
        // beside it, and this bake whole, as bakes left to finish make them.
        const auto started = std::chrono::steady_clock::now();
        earlier_ = bake_whole(earlier_dats_, base_ / "earlier");
        whole_bake_ = std::chrono::steady_clock::now() - started;
        whole_ = bake_whole(new_dats_, base_ / "whole");
        ASSERT_NE(earlier_.at("out/0x0100.scenery.jsonl"), whole_.at("out/0x0100.scenery.jsonl"));
        write_text(base_ / "earlier" / "out" / "notes.txt", "mine\n");
        earlier_ = tree_of(base_ / "earlier");
    }

    // A bake of every landblock into `area`/out, and its tree.
    Tree bake_whole(const std::filesystem::path& dats, const std::filesystem::path& area) {
        std::filesystem::create_directories(area);
        const ToolRun run = run_tool(args(dats, area / "out"));
        EXPECT_EQ(run.exit_code, 0) << run.err;
        return tree_of(area);
    }

    // This bake whole, over the earlier one (whose user file stays) or in a new directory.
    Tree whole(bool out_exists) const {
        Tree tree = whole_;
        if (out_exists) {
            tree["out/notes.txt"] = "mine\n";
        }
        return tree;
    }

    std::vector<std::string> args(const std::filesystem::path& dats,
                                  const std::filesystem::path& out) const {
        return {"--dat-dir", dats.string(), "--landblocks", "all", "--out", out.string()};
    }

    // Puts the earlier bake (or nothing) back into `area`.
    void restore(const std::filesystem::path& area, bool out_exists) const {
        std::filesystem::remove_all(area);
        std::filesystem::create_directories(area);
        if (out_exists) {
            std::filesystem::copy(base_ / "earlier", area,
                                  std::filesystem::copy_options::recursive);
        }
    }

    // What the bake had made when it was stopped.
    struct Seen {
        bool exited = false;
        bool has_temporaries = false;     // this bake's, in or beside the output
        std::size_t temporary_files = 0;  // of them, the files
        bool untouched = false;           // nothing of the output replaced or published yet
        bool sidecar_gone = false;        // an existing output's sidecar removed, none written yet
        bool all_written = false;         // every scenery file of this bake written, unfinished
    };

    // Starts a bake of the new set into `area`/out, stops it after `delay` and looks at it.
    RunningChild start_and_stop(const std::filesystem::path& area, bool out_exists,
                                std::chrono::microseconds delay, Seen& seen) const {
        RunningChild tool = start_tool(args(new_dats_, area / "out"), log_);
        std::this_thread::sleep_for(delay);
        tool.send(SIGSTOP);
        EXPECT_TRUE(wait_stopped(tool.pid())) << "the tool neither stopped nor exited";
        siginfo_t info{};
        ::waitid(P_PID, static_cast<id_t>(tool.pid()), &info, WEXITED | WNOHANG | WNOWAIT);
        seen.exited = info.si_pid == tool.pid();
        const Tree now = tree_of(area);
        seen.has_temporaries = has_hidden_entry(now);
        seen.temporary_files = hidden_files(now);
        seen.untouched = out_exists ? now.count("out/bake-source.sha256") == 1 &&
                                          now.at("out/bake-source.sha256") ==
                                              earlier_.at("out/bake-source.sha256")
                                    : now.count("out") == 0;
        seen.sidecar_gone = out_exists && now.count("out/bake-source.sha256") == 0;
        seen.all_written = written_whole(now) == kLandblocks && (out_exists || staged_sidecar(now));
        return tool;
    }

    // How many of this bake's scenery files stand whole under a hidden (unfinished) name.
    std::size_t written_whole(const Tree& now) const {
        std::set<std::string> finished;
        for (const auto& [name, content] : whole_) {
            if (name.ends_with(".scenery.jsonl")) {
                finished.insert(content);
            }
        }
        std::size_t count = 0;
        for (const auto& [name, content] : now) {
            const bool hidden = name.find("/.") != std::string::npos || name.starts_with(".");
            count += hidden && content != "/" && finished.count(content) != 0 ? 1 : 0;
        }
        return count;
    }

    // Whether a staged (hidden) output directory holds this bake's sidecar whole: all a new
    // output lacks then is its move into place.
    bool staged_sidecar(const Tree& now) const {
        const std::string& sidecar = whole_.at("out/bake-source.sha256");
        return std::any_of(now.begin(), now.end(), [&](const auto& entry) {
            return entry.first.starts_with(".") && entry.first.ends_with("/bake-source.sha256") &&
                   entry.second == sidecar;
        });
    }

    // A bake of the new set over the earlier one, stopped at random moments until one lands where
    // `wanted` holds of what it had made (`tries` at most); nothing when none did.
    std::optional<RunningChild> stopped_where(
        const std::filesystem::path& area, int tries,
        const std::function<bool(const Seen&)>& wanted) const {
        std::minstd_rand random(std::random_device{}());
        std::uniform_int_distribution<std::int64_t> delay(
            0, std::chrono::duration_cast<std::chrono::microseconds>(whole_bake_).count());
        for (int attempt = 0; attempt < tries; ++attempt) {
            restore(area, true);
            Seen seen;
            RunningChild tool =
                start_and_stop(area, true, std::chrono::microseconds(delay(random)), seen);
            if (wanted(seen)) {
                return tool;
            }
            tool.send(SIGKILL);
            tool.finish(60s);
        }
        return std::nullopt;
    }

    // Sends the stopped `tool` two signals at once, which end it, and holds its one line against
    // `note` (OUT standing for the output) and against terrakiln(1)'s example of it; then the next
    // bake clears what it left and puts this bake whole. `leaves_hidden`: it was stopped with
    // temporaries, which must still be there.
    void expect_ended_by_second_signal(RunningChild& tool, const std::filesystem::path& area,
                                       const std::string& note, bool leaves_hidden) const {
        // Both come while it is stopped; whichever it takes first, the other ends it.
        tool.send(SIGINT);
        tool.send(SIGTERM);
        tool.send(SIGCONT);
        const testsupport::ChildOutcome outcome = tool.finish(60s);
        const std::string log = read_text(log_);
        ASSERT_TRUE(outcome.end_signal() == SIGINT || outcome.end_signal() == SIGTERM)
            << outcome.how_it_ended() << "\n"
            << log;
        // At once: no clean-up, one line that says what it left and who removes it.
        EXPECT_TRUE(!leaves_hidden || has_hidden_entry(tree_of(area))) << log;
        std::string expected = note;
        expected.replace(expected.find("OUT"), 3, in_quotes((area / "out").string()));
        EXPECT_EQ(log, expected + "\n");
        std::string shown = note;
        shown.replace(shown.find("OUT"), 3, "'baked'");
        EXPECT_TRUE(manual_page_shows(shown)) << "terrakiln(1) shows no example line " << shown;

        const ToolRun next = run_tool(args(new_dats_, area / "out"));
        ASSERT_EQ(next.exit_code, 0) << next.err;
        EXPECT_TRUE(tree_of(area) == whole(true)) << next.err;
    }

    foundation::TempDir scratch_ = testsupport::make_temp_dir("terrakiln-test");
    std::optional<Mount> mount_;
    std::filesystem::path base_ = scratch_.path();
    std::filesystem::path new_dats_ = scratch_.path() / "dat";
    std::filesystem::path earlier_dats_ = scratch_.path() / "earlier-dat";
    std::filesystem::path log_ = scratch_.path() / "tool.log";
    Tree earlier_;
    Tree whole_;
    std::chrono::steady_clock::duration whole_bake_{};
};

TEST_F(InterruptionTool, ASignalAtAnyMomentEndsTheBakeByItAndLeavesTheOutputAsItWasOrWhole) {
    std::uint64_t seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 random(seed);
    // Up to a little past a whole bake here, so that some stops land after it has finished.
    std::uniform_int_distribution<std::int64_t> delay(
        0, std::chrono::duration_cast<std::chrono::microseconds>(whole_bake_).count() * 6 / 5);
    const auto area = base_ / "area";
    for (const bool out_exists : {false, true}) {
        const Tree before = out_exists ? earlier_ : Tree{};
        for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
            SCOPED_TRACE(std::string(out_exists ? "existing" : "new") + " output, signal " +
                         std::to_string(signal));
            int clean_ups = 0;
            int earlier_moments = 0;
            int later_moments = 0;
            int finished = 0;
            // Into an existing directory, also until a stop came once it was replacing files.
            const auto enough = [&] {
                return clean_ups >= kWantedCleanUps && (!out_exists || later_moments > 0);
            };
            for (int attempt = 0; attempt < kMaxTries && !enough(); ++attempt) {
                SCOPED_TRACE("attempt " + std::to_string(attempt));
                restore(area, out_exists);
                Seen seen;
                RunningChild tool = start_and_stop(area, out_exists,
                                                   std::chrono::microseconds(delay(random)), seen);
                tool.send(signal);
                tool.send(SIGCONT);
                const testsupport::ChildOutcome outcome = tool.finish(60s);
                const int status = outcome.wait_status;
                const std::string log = read_text(log_);
                const Tree after = tree_of(area);
                if (seen.exited) {
                    ++finished;
                    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << log;
                    ASSERT_TRUE(after == whole(out_exists)) << log;
                    continue;
                }
                ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal)
                    << outcome.how_it_ended() << "\n"
                    << log;
                // Stopped with every file written, between the bake's last look for a signal
                // and its first change to be seen (the earlier sidecar's removal, the staged
                // directory's move): it goes on, and says it finished first.
                if (seen.untouched && seen.all_written &&
                    log.find(" came while the bake was putting its output in place; it was "
                             "finished first") != std::string::npos) {
                    ++later_moments;
                    ASSERT_TRUE(after == whole(out_exists))
                        << "the output is not this bake whole:\n"
                        << log;
                    continue;
                }
                if (seen.untouched) {
                    earlier_moments += seen.has_temporaries ? 0 : 1;
                    ASSERT_TRUE(after == before) << "the output changed:\n" << log;
                } else {
                    ++later_moments;
                    // Finished first, or over before the signal came: never said to be untouched.
                    EXPECT_EQ(log.find("before this bake wrote anything"), std::string::npos)
                        << log;
                    ASSERT_TRUE(after == whole(out_exists)) << "the output is neither bake whole:\n"
                                                            << log;
                }
                if (seen.has_temporaries && seen.untouched) {
                    ++clean_ups;
                    // One line answers the signal at once, counting the unfinished files it then
                    // removes: at least those seen while the tool was stopped.
                    if (seen.temporary_files > 0) {
                        const auto removing = removing_count(log, name_of(signal));
                        ASSERT_TRUE(removing.has_value()) << log;
                        EXPECT_GE(*removing, seen.temporary_files) << log;
                        const std::string shown = "terrakiln: interrupted by " + name_of(signal) +
                                                  "; removing 120 unfinished files...";
                        EXPECT_TRUE(signal != SIGINT || manual_page_shows(shown))
                            << "terrakiln(1) shows no example line " << shown;
                    }
                    // One line says where the bake stopped and what that left; nothing failed.
                    const std::string stop =
                        "terrakiln: interrupted by " + name_of(signal) + " while ";
                    const std::size_t at = log.find('\n' + stop);
                    ASSERT_TRUE(log.starts_with(stop) || at != std::string::npos) << log;
                    const std::size_t from = log.starts_with(stop) ? 0 : at + 1;
                    EXPECT_TRUE(!removing_count(log, name_of(signal)) ||
                                log.find("; removing ") < from)
                        << "the answer comes first:\n"
                        << log;
                    const std::string line = log.substr(from, log.find('\n', from) - from);
                    EXPECT_TRUE(line.ends_with("; " + in_quotes((area / "out").string()) +
                                               (out_exists ? " is as it was" : " was not created")))
                        << log;
                    EXPECT_EQ(log.find("error: "), std::string::npos) << log;
                    // Stopped among the scenery files, the line is the page's, but for its counts
                    // and the output's name.
                    static const std::regex counts("\\(([0-9]+) of ([0-9]+) written\\)");
                    if (signal == SIGINT && out_exists &&
                        line.find(" while writing the scenery files (") != std::string::npos) {
                        std::string shown =
                            std::regex_replace(line, counts, "(120 of 500 written)");
                        const std::string out = in_quotes((area / "out").string());
                        shown.replace(shown.rfind(out), out.size(), "'baked'");
                        EXPECT_TRUE(manual_page_shows(shown))
                            << "terrakiln(1) shows no example line " << shown;
                    }
                }
            }
            EXPECT_TRUE(enough()) << "too few stops landed while the bake had temporaries ("
                                  << clean_ups << ") or was replacing files (" << later_moments
                                  << ")";
            std::cout << (out_exists ? "existing" : "new") << " output, " << strsignal(signal)
                      << ": " << clean_ups << " stops with temporaries, " << earlier_moments
                      << " before any, " << later_moments << " once replacing, " << finished
                      << " after the end\n";
        }
    }
}

TEST_F(InterruptionTool, ASecondSignalEndsTheBakeAtOnceAndTheNextBakeClearsWhatItLeft) {
    const auto area = base_ / "area";
    std::optional<RunningChild> tool = stopped_where(
        area, kMaxTries, [](const Seen& seen) { return seen.has_temporaries && seen.untouched; });
    ASSERT_TRUE(tool.has_value()) << "no stop landed while the bake had temporaries";
    expect_ended_by_second_signal(*tool, area,
                                  "terrakiln: ended at once by a second signal; the hidden "
                                  "unfinished files it left in or beside OUT are removed by the "
                                  "next bake into it",
                                  true);
}

// Once the earlier sidecar is gone and files are being renamed over the earlier bake's, a second
// signal leaves more than temporaries, and its line says so.
TEST_F(InterruptionTool, ASecondSignalWhileFilesAreReplacedSaysTheyStayWithoutASidecar) {
    const auto area = base_ / "area";
    std::optional<RunningChild> tool = stopped_where(
        area, kMaxTries * 4, [](const Seen& seen) { return !seen.exited && seen.sidecar_gone; });
    ASSERT_TRUE(tool.has_value()) << "no stop landed while the bake was replacing files";
    expect_ended_by_second_signal(
        *tool, area,
        "terrakiln: ended at once by a second signal while replacing the scenery files of OUT: "
        "those renamed into it so far stay and no sidecar vouches for them; the hidden unfinished "
        "files it left are removed by the next bake into it",
        false);
}

TEST_F(InterruptionTool, ASignalBeforeTheBakeHasMadeAnythingEndsItAtOnce) {
    // Waiting for the output lock, which this test holds.
    const auto area = base_ / "area";
    restore(area, true);
    const foundation::UniqueFd held(::open((area / "out").c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_TRUE(held.valid() && ::flock(held.get(), LOCK_EX) == 0);
    RunningChild tool = start_tool(args(new_dats_, area / "out"), log_);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (read_text(log_).find("waiting for another bake") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    tool.send(SIGTERM);
    const testsupport::ChildOutcome outcome = tool.finish(60s);
    const std::string log = read_text(log_);
    EXPECT_EQ(outcome.end_signal(), SIGTERM) << outcome.how_it_ended() << "\n" << log;
    EXPECT_NE(log.find("terrakiln: interrupted before this bake wrote anything\n"),
              std::string::npos)
        << log;
    EXPECT_TRUE(tree_of(area) == earlier_);
}

TEST_F(InterruptionTool, ASignalIgnoredByWhoeverStartedTheToolStaysIgnored) {
    // As under nohup: a hang-up does not end the bake.
    const auto area = base_ / "area";
    restore(area, false);
    RunningChild tool = start_tool(args(new_dats_, area / "out"), log_, {SIGHUP});
    tool.send(SIGHUP);
    std::this_thread::sleep_for(whole_bake_ / 2);
    tool.send(SIGHUP);
    const testsupport::ChildOutcome outcome = tool.finish(60s);
    EXPECT_TRUE(outcome.exited_with(0)) << outcome.how_it_ended() << "\n" << read_text(log_);
    EXPECT_TRUE(tree_of(area) == whole(false));
}

}  // namespace
}  // namespace terrakiln::testing
