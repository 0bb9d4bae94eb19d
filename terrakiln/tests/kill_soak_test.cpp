// The bake tool killed with SIGKILL at random points of a bake of hundreds of landblocks, 100
// times over one output directory. Whatever the moment, a sidecar that is present must be whole
// and true: every line, digests of the inputs, and each listed scenery file present and complete.
// A run that ends by itself leaves no temporary file. Outputs go to a tmpfs in a private mount
// namespace where that is permitted (so fsync costs nothing and the soak stays short), otherwise
// to the temporary directory.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <random>
#include <thread>

#include "terrakiln/tests/dat_builder.hpp"
#include "terrakiln/tests/private_mount.hpp"
#include "terrakiln/tests/tool_run.hpp"
#include "testsupport/temp_dir.hpp"

namespace terrakiln::testing {
namespace {

constexpr int kRuns = 100;
constexpr std::uint16_t kLandblocks = 1000;

std::string hex4(std::uint16_t landblock) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", landblock);
    return text;
}

std::string joined(const std::vector<std::uint16_t>& landblocks) {
    std::string text;
    for (const std::uint16_t landblock : landblocks) {
        // Two appends, not "," + hex4(...): GCC 12 warns falsely (-Wrestrict) about the latter.
        if (!text.empty()) {
            text += ',';
        }
        text += hex4(landblock);
    }
    return text;
}

bool is_temporary(const std::string& name) {
    return name.find(".tmp-") != std::string::npos;
}

// One of the two input sets the bakes alternate between: its DAT directory, the sidecar head
// from its digests as coreutils computes them, and the text of each of its scenery files.
struct Inputs {
    std::filesystem::path dats;
    std::string sidecar_head;
    std::map<std::string, std::string> scenery;
    // Each scenery file's line in the sidecar, its digest computed by sha256sum(1).
    std::map<std::string, std::string> scenery_lines;

    std::string sidecar_of(const std::vector<std::uint16_t>& landblocks) const {
        std::string text = sidecar_head + "landblocks\t" + joined(landblocks) + "\n";
        for (const std::uint16_t landblock : landblocks) {
            text += scenery_lines.at(hex4(landblock) + ".scenery.jsonl");
        }
        return text;
    }
};

// Terrain and heights differ per landblock and per set, so that a file of another landblock or
// of the other set, or a torn file, differs from the expected text.
DatSet soak_set(unsigned variant) {
    std::vector<BuildRecord> cell;
    for (std::uint16_t i = 0; i < kLandblocks; ++i) {
        const auto landblock = static_cast<std::uint16_t>(0x0100 + i);
        cell.push_back({landblock_id(landblock), landblock_payload(
                                                     landblock,
                                                     [i, variant](std::size_t k) {
                                                         return static_cast<std::uint16_t>(
                                                             std::size_t{i} * 81 + k + variant);
                                                     },
                                                     [i, variant](std::size_t k) {
                                                         return static_cast<std::uint8_t>(i + k +
                                                                                          variant);
                                                     })});
    }
    HeightValues heights{};
    for (std::size_t h = 0; h < heights.size(); ++h) {
        heights[h] = static_cast<float>(h) * (1.5F + static_cast<float>(variant));
    }
    return DatSet{build_dat({{kRegion, region_payload(heights)}}), build_dat(std::move(cell)),
                  build_dat({})};
}

TEST(KillSoak, ASidecarIsAbsentOrWholeAndTrueWheneverTheBakeIsKilled) {
    std::uint64_t seed = std::random_device{}();
    if (const char* fixed = std::getenv("TERRAKILN_SOAK_SEED")) {
        seed = std::stoull(fixed);
    }
    SCOPED_TRACE("TERRAKILN_SOAK_SEED=" + std::to_string(seed));
    std::mt19937_64 random(seed);

    foundation::TempDir scratch = testsupport::make_temp_dir("terrakiln-test");
    std::optional<Mount> mount;
    if (!enter_private_mounts()) {
        mount.emplace(Mount::tmpfs(scratch.path() / "fast", "size=64m"));
    }
    const auto base = mount ? scratch.path() / "fast" : scratch.path();
    const auto out = base / "out";
    const auto log = scratch.path() / "tool.log";
    std::vector<std::uint16_t> all(kLandblocks);
    std::iota(all.begin(), all.end(), std::uint16_t{0x0100});

    // A bake of every landblock of each set, left to finish, gives the expected texts, and how
    // long a whole bake takes here, which scales the random delays.
    std::array<Inputs, 2> inputs;
    std::chrono::steady_clock::duration whole_bake{};
    for (unsigned variant = 0; variant < inputs.size(); ++variant) {
        Inputs& set = inputs[variant];
        set.dats = scratch.path() / ("dat" + std::to_string(variant));
        std::filesystem::create_directory(set.dats);
        soak_set(variant).write(set.dats);
        for (const char* name :
             {"client_portal.dat", "client_cell_1.dat", "client_local_English.dat"}) {
            set.sidecar_head += std::string(name) + "\t" + sha256sum(set.dats / name) + "\n";
        }
        set.sidecar_head +=
            "region-did\t0x13000000\nbake-mode\tace-compat\ngenerator\tterrakiln-cli/0.1.0\n";
        const auto reference_dir = base / "reference";
        const auto started = std::chrono::steady_clock::now();
        RunningChild reference = start_tool({"--dat-dir", set.dats.string(), "--landblocks", "all",
                                             "--out", reference_dir.string()},
                                            log);
        const int status = reference.finish().wait_status;
        whole_bake = std::max(whole_bake, std::chrono::steady_clock::now() - started);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_text(log);
        for (const std::uint16_t landblock : all) {
            const std::string name = hex4(landblock) + ".scenery.jsonl";
            set.scenery[name] = read_text(reference_dir / name);
            ASSERT_EQ(lines_of(set.scenery[name]).size(), 82U) << name;
        }
        const testsupport::ChildOutcome digests = testsupport::run_child_or_throw(
            {.program = "/bin/sh",
             .args = {"-c", "cd \"$1\" && exec sha256sum -- *.scenery.jsonl", "sh",
                      reference_dir.string()},
             .output = testsupport::ChildOutput::separate});
        ASSERT_EQ(digests.exit_code(), 0) << digests.errors;
        for (const std::string& line : lines_of(digests.output)) {
            set.scenery_lines[line.substr(66)] = line + "\n";
        }
        ASSERT_EQ(read_text(reference_dir / "bake-source.sha256"), set.sidecar_of(all));
        std::filesystem::remove_all(reference_dir);
    }
    ASSERT_NE(inputs[0].scenery.begin()->second, inputs[1].scenery.begin()->second);

    const auto whole_us = std::chrono::duration_cast<std::chrono::microseconds>(whole_bake).count();
    std::uniform_int_distribution<std::size_t> count(300, kLandblocks);
    std::uniform_int_distribution<unsigned> which(0, 1);
    // What the sidecar in the output directory vouches for, if there is one.
    struct Vouched {
        unsigned variant;
        std::vector<std::uint16_t> landblocks;
    };
    std::optional<Vouched> vouched;
    int finished = 0;
    int killed = 0;
    int killed_with_sidecar = 0;
    std::size_t temporaries_of_killed_runs = 0;
    for (int run = 0; run < kRuns; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const unsigned variant = which(random);
        std::vector<std::uint16_t> chosen = all;
        std::shuffle(chosen.begin(), chosen.end(), random);
        chosen.resize(count(random));
        std::sort(chosen.begin(), chosen.end());

        RunningChild tool = start_tool({"--dat-dir", inputs[variant].dats.string(), "--landblocks",
                                        joined(chosen), "--out", out.string()},
                                       log);
        // A delay up to a little past the end of a bake of this many landblocks; reading,
        // checking and syncing cost the same for any number, hence the constant part.
        std::uniform_int_distribution<std::int64_t> delay(
            0, whole_us * (500 + 1000 * static_cast<std::int64_t>(chosen.size()) / kLandblocks) /
                   1000);
        std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
        tool.send(SIGKILL);
        const int status = tool.finish().wait_status;
        const bool was_killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        ASSERT_TRUE(was_killed || (WIFEXITED(status) && WEXITSTATUS(status) == 0))
            << "status " << status << ": " << read_text(log);
        killed += was_killed ? 1 : 0;
        finished += was_killed ? 0 : 1;

        const auto names = list_dir(out);
        const bool has_sidecar =
            std::find(names.begin(), names.end(), "bake-source.sha256") != names.end();
        ASSERT_TRUE(was_killed || has_sidecar);
        if (has_sidecar) {
            // This bake's, or the earlier one's if this bake was killed before it removed it.
            const std::string sidecar = read_text(out / "bake-source.sha256");
            if (sidecar == inputs[variant].sidecar_of(chosen)) {
                vouched = Vouched{variant, chosen};
            } else {
                ASSERT_TRUE(was_killed && vouched &&
                            sidecar == inputs[vouched->variant].sidecar_of(vouched->landblocks))
                    << "a sidecar that no bake wrote whole:\n"
                    << sidecar;
            }
            killed_with_sidecar += was_killed ? 1 : 0;
            for (const std::uint16_t landblock : vouched->landblocks) {
                const std::string name = hex4(landblock) + ".scenery.jsonl";
                ASSERT_TRUE(std::filesystem::exists(out / name)) << name << " is listed but absent";
                ASSERT_TRUE(read_text(out / name) == inputs[vouched->variant].scenery.at(name))
                    << name << " is not the file the sidecar vouches for";
            }
        } else {
            vouched.reset();
        }
        for (const std::string& name : names) {
            if (is_temporary(name)) {
                // Only a killed run can leave one; it is cleared as an operator would.
                ASSERT_TRUE(was_killed) << name << " survived a bake that ended by itself";
                ++temporaries_of_killed_runs;
                std::filesystem::remove(out / name);
            } else if (name != "bake-source.sha256") {
                // Every scenery file in place is whole, whichever bake put it there.
                ASSERT_EQ(inputs[0].scenery.count(name), 1U) << "unexpected file " << name;
                const std::string text = read_text(out / name);
                ASSERT_TRUE(text == inputs[0].scenery.at(name) ||
                            text == inputs[1].scenery.at(name))
                    << name << " is torn";
            }
        }
    }
    // The delays must have hit both sides of the bake's end, or the soak tested nothing.
    EXPECT_GT(killed, 10);
    EXPECT_GT(finished, 0);
    std::cout << "runs: " << kRuns << ", killed: " << killed << " (" << killed_with_sidecar
              << " leaving a sidecar), finished: " << finished
              << ", temporaries left by killed runs: " << temporaries_of_killed_runs << '\n';
}

}  // namespace
}  // namespace terrakiln::testing
