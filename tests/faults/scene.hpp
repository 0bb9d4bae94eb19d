#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/faults/private_tmp.hpp"
#include "tests/faults/suite_process.hpp"
#include "tests/faults/tool_pids.hpp"

namespace faults {

// One fault tool case against one suite build, with what must leave it and the temporary
// directories it runs in.
struct Scene {
    PrivateTmp tmp;
    PrivateTmp pid_dir;
    ToolPids pids{pid_dir.path()};

    // `parameters` are the case's own settings, set for the fault tool beside FAULT_TOOL_CASE.
    SuiteLaunch launch(const char* suite, const char* fault, std::vector<std::string> args,
                       std::vector<std::pair<std::string, std::string>> parameters = {}) const {
        parameters.emplace_back("FAULT_TOOL_CASE", fault);
        parameters.emplace_back("FAULT_TOOL_PID_DIR", pid_dir.path().native());
        parameters.emplace_back("TMPDIR", tmp.path().native());
        return {.program = suite,
                .args = std::move(args),
                .env = std::move(parameters),
                .unset = {"TESTRUN_TEST_THREADS", "TESTRUN_NOCAPTURE"},
                .file_size_limit = std::nullopt};
    }

    // Nothing in TMPDIR and no process of the tool's running: the suite has ended them all.
    // What is still running is killed here, so that it does not outlive the test either.
    void expect_no_trace() const {
        EXPECT_EQ(tmp.leftovers(), "");
        EXPECT_EQ(pids.running("tool"), "");
        EXPECT_EQ(pids.running("holder"), "");
        pids.kill_all("tool");
        pids.kill_all("holder");
    }
};

}  // namespace faults
