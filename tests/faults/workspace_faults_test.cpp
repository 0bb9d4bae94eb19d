// The suite run whole against a tool that makes its workspace hard to remove: a tree thousands
// of levels deep under a low descriptor limit, directories it locked, a helper that goes on
// writing into the output after the tool's exit, one that keeps swapping directories for links
// to a canary outside, one that locks the directory the workspaces are made in, and one that
// leaves an immutable file or a mount point in a workspace. Every workspace must be gone when
// the suite ends, or be named on standard error after the report with the reason its removal
// gave; nothing outside may be touched; the verdicts stay the tool's.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <string_view>

#include "tests/faults/immutable_mark.hpp"
#include "tests/faults/scene.hpp"
#include "tests/faults/suite_process.hpp"
#include "testsupport/temp_dir.hpp"

namespace faults {
namespace {

namespace fs = std::filesystem;

constexpr const char* both_pass = "test result: ok. 2 passed; 0 failed; ";
constexpr const char* could_not_remove = "terrakiln_preflight: could not remove ";
constexpr uid_t nobody = 65534;

// Runs the scene's suite and checks what every case here shares: both tests pass, whatever the
// tool left.
SuiteOutcome run_passing(const SuiteLaunch& launch) {
    SuiteOutcome run = RunningSuite(launch).finish(hang_guard);
    EXPECT_FALSE(run.killed_after_limit) << "the suite hung\n" << excerpt(run.output);
    EXPECT_TRUE(run.exited_with(0)) << run.how_it_ended() << "\n" << excerpt(run.output);
    EXPECT_NE(run.output.find(both_pass), std::string::npos) << excerpt(run.output);
    return run;
}

// run_passing, and then no workspace named as staying, none on disk and no process of the
// tool's running.
SuiteOutcome run_leaving_nothing(const Scene& scene, const SuiteLaunch& launch) {
    SuiteOutcome run = run_passing(launch);
    EXPECT_EQ(run.output.find(could_not_remove), std::string::npos) << excerpt(run.output);
    scene.expect_no_trace();
    return run;
}

// Whether a child of this process can become the user nobody and run both programs then: root
// in a user namespace without that user, or a build tree nobody may enter, cannot.
bool nobody_can_run(const char* suite) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const bool became =
            ::setgroups(0, nullptr) == 0 && ::setgid(nobody) == 0 && ::setuid(nobody) == 0;
        ::_exit(became && ::access(suite, X_OK) == 0 && ::access(FAULT_TOOL, X_OK) == 0 ? 0 : 1);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) {
        return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Makes `launch` run where directory modes hold: as it is when this process is not root, else
// as the user nobody, to whom the scene's directories are handed. False where that cannot be.
bool where_modes_hold(SuiteLaunch& launch, const Scene& scene) {
    if (::geteuid() != 0) {
        return true;
    }
    if (!nobody_can_run(launch.program.c_str())) {
        return false;
    }
    for (const PrivateTmp* dir : {&scene.tmp, &scene.pid_dir}) {
        if (::chown(dir->path().c_str(), nobody, nobody) != 0) {
            return false;
        }
    }
    launch.run_as = testsupport::RunAs{.uid = nobody, .gid = nobody};
    return true;
}

constexpr const char* cannot_drop_root =
    "running as root, and a child cannot run the suite as the user nobody (65534) here, so "
    "directory modes would not hold";

TEST(WorkspaceFaults, ATreeThousandsOfLevelsDeepGoesUnderALowDescriptorLimit) {
    const Scene scene;
    SuiteLaunch launch = scene.launch(SUITE_WITH_FAULT_TOOL, "deep_tree", {});
    launch.descriptor_limit = 128;  // far below the tree's 3000 levels
    run_leaving_nothing(scene, launch);
}

TEST(WorkspaceFaults, DirectoriesTheToolLockedGoWithTheirRightsGivenBack) {
    const Scene scene;
    SuiteLaunch launch = scene.launch(SUITE_WITH_FAULT_TOOL, "locked_dirs", {});
    if (!where_modes_hold(launch, scene)) {
        GTEST_SKIP() << cannot_drop_root;
    }
    run_leaving_nothing(scene, launch);
}

TEST(WorkspaceFaults, WorkspacesThatStayAreNamedAfterTheReportAndTheVerdictsStand) {
    // Each tool makes the directory the workspaces are in read-only: its rights are not the
    // suite's to give back, so both workspaces stay.
    const Scene scene;
    SuiteLaunch launch = scene.launch(SUITE_WITH_FAULT_TOOL, "workspace_parent_locked", {});
    if (!where_modes_hold(launch, scene)) {
        GTEST_SKIP() << cannot_drop_root;
    }
    const SuiteOutcome run = run_passing(launch);
    const std::regex named(could_not_remove + scene.tmp.path().native() +
                           "/terrakiln_preflight-[A-Za-z0-9]{6}: Permission denied\n");
    const std::string after_report = run.output.substr(run.output.find(both_pass));
    EXPECT_EQ(std::distance(std::sregex_iterator(after_report.begin(), after_report.end(), named),
                            std::sregex_iterator()),
              2)
        << excerpt(run.output);
    struct stat status {};
    ASSERT_EQ(::stat(scene.tmp.path().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0555U) << "the workspaces' parent got rights back";
    ::chmod(scene.tmp.path().c_str(), 0700);
    const std::string stayed = scene.tmp.leftovers();
    EXPECT_EQ(std::count(stayed.begin(), stayed.end(), '\n'), 2) << stayed;
    scene.tmp.clear();
    scene.expect_no_trace();
}

// Why the fault tool cannot leave an immutable file and a mount point in `dir` here, tried
// there first; empty when it can.
std::string why_entries_cannot_stay(const fs::path& dir) {
    if (::geteuid() != 0) {
        return "not running as root";
    }
    const fs::path file = dir / "probe-file";
    std::ofstream(file) << "probe\n";
    if (!mark_immutable(file, true)) {
        return "no immutable file can be made in " + dir.native() + ": " + std::strerror(errno);
    }
    mark_immutable(file, false);
    fs::remove(file);
    const fs::path mount_point = dir / "probe-mount";
    fs::create_directory(mount_point);
    if (::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=64k") != 0) {
        const std::string why = std::strerror(errno);
        fs::remove(mount_point);
        return "nothing can be mounted in " + dir.native() + ": " + why;
    }
    ::umount2(mount_point.c_str(), MNT_DETACH);
    fs::remove(mount_point);
    return {};
}

// Takes off, when it goes, what the fault tool left in each workspace under `tmp` that no
// removal can take, so the directory can go too, whatever the test found.
class EntriesLetGo {
  public:
    explicit EntriesLetGo(const PrivateTmp& tmp) : tmp_(tmp) {}
    EntriesLetGo(const EntriesLetGo&) = delete;
    EntriesLetGo& operator=(const EntriesLetGo&) = delete;
    ~EntriesLetGo() { let_go(); }

    void let_go() const {
        for (const auto& workspace : fs::directory_iterator(tmp_.path())) {
            const fs::path out = workspace.path() / "out";
            ::umount2((out / "mount").c_str(), MNT_DETACH);
            mark_immutable(out / "kept", false);
        }
    }

  private:
    const PrivateTmp& tmp_;
};

TEST(WorkspaceFaults, EachWorkspaceThatStaysIsNamedWithTheReasonItsOwnRemovalGave) {
    struct Case {
        const char* name;
        const char* baked;    // why the acceptance test's workspace stays
        const char* refused;  // why the rejection test's does
    };
    // What the removal met below the workspace's root, by reason: the entry it names and the
    // system's text for the error.
    const auto expected_tail = [](std::string_view reason) -> std::string {
        return reason == "immutable" ? "/out/kept: Operation not permitted\n"
                                     : "/out/mount: Device or resource busy\n";
    };
    for (const Case& c : {Case{"an immutable file in each", "immutable", "immutable"},
                          Case{"a mount point in each", "mount", "mount"},
                          Case{"one of each", "immutable", "mount"},
                          Case{"one of each, the other way round", "mount", "immutable"}}) {
        SCOPED_TRACE(c.name);
        const Scene scene;
        if (const std::string why = why_entries_cannot_stay(scene.tmp.path()); !why.empty()) {
            GTEST_SKIP() << "an entry no removal can take needs root, immutable files and "
                            "mounts: "
                         << why;
        }
        const EntriesLetGo let_go(scene.tmp);
        const SuiteOutcome run = run_passing(scene.launch(
            SUITE_WITH_FAULT_TOOL, "entry_that_stays", {},
            {{"FAULT_TOOL_STAYS_BAKED", c.baked}, {"FAULT_TOOL_STAYS_REFUSED", c.refused}}));
        const std::string after_report = run.output.substr(run.output.find(both_pass));
        const std::string workspace =
            could_not_remove + scene.tmp.path().native() + "/terrakiln_preflight-[A-Za-z0-9]{6}";
        const auto count = [&](const std::string& pattern) {
            const std::regex line(pattern);
            return std::distance(
                std::sregex_iterator(after_report.begin(), after_report.end(), line),
                std::sregex_iterator());
        };
        const bool same = std::string_view(c.baked) == c.refused;
        EXPECT_EQ(count(workspace + expected_tail(c.baked)), same ? 2 : 1) << excerpt(run.output);
        EXPECT_EQ(count(workspace + expected_tail(c.refused)), same ? 2 : 1) << excerpt(run.output);
        EXPECT_EQ(count(could_not_remove), 2) << excerpt(run.output);
        let_go.let_go();
        const std::string stayed = scene.tmp.leftovers();
        EXPECT_EQ(std::count(stayed.begin(), stayed.end(), '\n'), 2) << stayed;
        scene.tmp.clear();
        scene.expect_no_trace();
    }
}

TEST(WorkspaceFaults, AWorkspaceWrittenIntoAfterItsTestEndedGoesOnceTheWriterIsEnded) {
    // A helper in a session of its own, its streams closed, adds files to the output for two
    // seconds after the tool's exit, making the directories anew once its test removed them.
    const Scene scene;
    const SuiteOutcome run =
        run_leaving_nothing(scene, scene.launch(SUITE_WITH_FAULT_TOOL, "late_writer", {}));
    EXPECT_NE(run.output.find(
                  "terrakiln_preflight: killed 2 processes that the bake tool left running\n"),
              std::string::npos)
        << excerpt(run.output);
}

TEST(WorkspaceFaults, ASwapperRacingTheRemovalLeadsItNowhereOutsideAndItsWorkspaceStillGoes) {
    const PrivateTmp outside;
    const fs::path canary = outside.path() / "canary";
    fs::create_directories(canary / "inner");
    std::ofstream(canary / "keep") << "keep\n";
    std::ofstream(canary / "inner" / "keep") << "keep too\n";
    const std::string whole = testsupport::tree_listing(canary);
    // A few runs, each a new race between the removal and the swapping.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const Scene scene;
        const SuiteOutcome run = run_passing(scene.launch(
            SUITE_WITH_FAULT_TOOL, "swapper", {}, {{"FAULT_TOOL_CANARY_DIR", canary.native()}}));
        EXPECT_EQ(run.output.find(could_not_remove), std::string::npos) << excerpt(run.output);
        scene.expect_no_trace();
        ASSERT_EQ(testsupport::tree_listing(canary), whole) << "the removal reached outside";
    }
}

}  // namespace
}  // namespace faults
