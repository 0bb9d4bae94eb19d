/*
 * Drives the built bake tool as a child process and handles the small text files the tests
 * compare. Both ways of running it go through one helper that turns a failed start into an
 * exception; run_tool then waits and flattens the outcome into a ToolRun, while start_tool hands
 * back the live child for the caller to finish. A snapshot is built from the sorted directory
 * listing and the text of each file it names, so two of them can be compared directly.
 */
#include "terrakiln/tests/tool_run.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <variant>

#ifndef TERRAKILN_BINARY
#error "TERRAKILN_BINARY must name the built bake tool"
#endif

namespace terrakiln::testing {
namespace {

RunningChild start_or_throw(const testsupport::ChildLaunch& launch) {
    // The start yields either a child or an error message, so callers past this point can count on
    // holding a child.
    auto started = RunningChild::start(launch);
    if (auto* error = std::get_if<std::string>(&started)) {
        throw std::runtime_error(*error);
    }
    return std::move(std::get<RunningChild>(started));
}

// The command line of a run, for messages: each argument quoted where a shell would split it.
std::string command_line(const std::vector<std::string>& args) {
    std::string line = TERRAKILN_BINARY;
    for (const std::string& arg : args) {
        // An empty argument is not plain, so it shows as '' instead of vanishing into a double
        // space; 0xA9B4 stays bare, and "a b" becomes 'a b'.
        const bool plain = !arg.empty() && arg.find_first_not_of(
                                               "abcdefghijklmnopqrstuvwxyz"
                                               "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                               "0123456789_./,:=+-") == std::string::npos;
        line += plain ? " " + arg : " '" + arg + "'";
    }
    return line;
}

}  // namespace

ToolRun run_tool(const std::vector<std::string>& args, const RunLimits& limits) {
    const testsupport::ChildOutcome run =
        start_or_throw({.program = TERRAKILN_BINARY,
                        .args = args,
                        .output = testsupport::ChildOutput::separate,
                        .stdout_fd = limits.stdout_fd,
                        .file_size_limit = limits.file_size,
                        .file_size_signal_ignored = limits.file_size_signal_ignored})
            .finish(limits.bound);
    if (run.killed_after_limit) {
        // There is no current test when this runs outside a test body. The failure is non-fatal,
        // so the killed run's outcome is still returned to the caller.
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        ADD_FAILURE() << (test == nullptr
                              ? std::string("a run")
                              : std::string(test->test_suite_name()) + "." + test->name())
                      << ": the tool ran longer than " << limits.bound.count()
                      << " s and was killed: " << command_line(args)
                      << "\nstderr so far: " << run.errors;
    }
    if (run.drain_error != 0 || run.wait_error != 0) {
        throw std::runtime_error("run " + std::string(TERRAKILN_BINARY) + ": " +
                                 run.how_it_ended());
    }
    return {.exit_code = run.exit_code(),
            .signal = run.end_signal(),
            .out = run.output,
            .err = run.errors};
}

std::filesystem::path tool_binary() {
    return TERRAKILN_BINARY;
}

RunningChild start_tool(const std::vector<std::string>& args, const std::filesystem::path& log,
                        const std::vector<int>& ignored_signals) {
    return start_or_throw({.program = TERRAKILN_BINARY,
                           .args = args,
                           .output = testsupport::ChildOutput::file,
                           .output_file = log,
                           .ignored_signals = ignored_signals});
}

std::vector<std::string> list_dir(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    std::error_code error;
    // With the error code, a directory that cannot be opened gives an empty range instead of an
    // exception. Iteration order is unspecified, hence the sort below.
    for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path.string());
    }
    std::ostringstream text;
    // An empty file sets failbit on the string stream here, which does no harm since only its text
    // is read.
    text << in.rdbuf();
    return text.str();
}

void write_text(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Buffered bytes may fail only when flushed; a failed open shows up here too.
    if (!out.flush()) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // "a\n\nb" gives "a", "" and "b"; empty text gives no lines at all.
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

Snapshot snapshot(const std::filesystem::path& dir) {
    Snapshot files;
    for (const std::string& name : list_dir(dir)) {
        files[name] = read_text(dir / name);
    }
    return files;
}

}  // namespace terrakiln::testing
