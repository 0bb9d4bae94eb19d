#pragma once

// A scratch workspace for one run of the tool: a DAT directory and an output path beside it.

#include <string>
#include <utility>
#include <vector>

#include "terrakiln/tests/dat_builder.hpp"
#include "terrakiln/tests/tool_run.hpp"
#include "testsupport/temp_dir.hpp"

namespace terrakiln::testing {

// `text` in single quotes, as the tool quotes a plain path.
inline std::string in_quotes(const std::string& text) {
    std::string quoted(1, '\'');
    quoted += text;
    quoted += '\'';
    return quoted;
}

struct Workspace {
    foundation::TempDir scratch = testsupport::make_temp_dir("terrakiln-test");
    std::filesystem::path dats = scratch.path() / "dat";
    std::filesystem::path out = scratch.path() / "out";

    explicit Workspace(const DatSet& set) {
        std::filesystem::create_directory(dats);
        set.write(dats);
    }

    std::vector<std::string> bake_args(const std::string& landblocks = "0xA9B4") const {
        return {"--dat-dir", dats.string(), "--landblocks", landblocks, "--out", out.string()};
    }

    // `text` with the stand-ins DATS, OUT and SCRATCH replaced by the workspace's paths, for
    // tables of command lines and expected messages.
    std::string filled(std::string text) const {
        for (const auto& [hole, path] : {std::pair<std::string, std::string>{"DATS", dats.string()},
                                         {"OUT", out.string()},
                                         {"SCRATCH", scratch.path().string()}}) {
            for (auto at = text.find(hole); at != std::string::npos; at = text.find(hole, at)) {
                text.replace(at, hole.size(), path);
                at += path.size();
            }
        }
        return text;
    }

    // `text` with each archive the tool names by its path as given, quoted
    // ('DATS/client_portal.dat'), named by its file name alone, as the tables of expected
    // messages write it.
    std::string by_name(std::string text) const {
        std::string prefix = in_quotes(dats.string());
        prefix.back() = '/';
        for (auto at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at)) {
            const auto close = text.find('\'', at + prefix.size());
            if (close == std::string::npos) {
                break;
            }
            text.erase(close, 1);
            text.erase(at, prefix.size());
        }
        return text;
    }
};

// What an earlier bake left in the existing directory `out`: a scenery file and a sidecar, each
// with text no bake writes.
inline void write_earlier_bake(const std::filesystem::path& out) {
    write_text(out / "0xA9B4.scenery.jsonl", "earlier bake\n");
    write_text(out / "bake-source.sha256", "earlier sidecar\n");
}

}  // namespace terrakiln::testing
