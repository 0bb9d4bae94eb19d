// The suite run whole against a tool that makes its workspace hard to remove: a tree thousands
// of levels deep under a low descriptor limit, directories it locked, a helper that goes on
// writing into the output after the tool's exit, one that keeps swapping directories for links
// to a canary outside, and one that locks the directory the workspaces are made in. Every
// workspace must be gone when the suite ends, or be named on standard error after the report;
// nothing outside may be touched; the verdicts stay the tool's.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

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
