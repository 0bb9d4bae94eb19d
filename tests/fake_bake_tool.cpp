// A stand-in for the bake tool whose behaviour is picked by FAKE_BAKE_CASE, so one suite build can
// be shown every way a tool can be right or wrong. Each case is a small script of steps.
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "terrakiln_preflight/support/sha256.hpp"

namespace {

namespace fs = std::filesystem;

// Runs one scripted case per process: main checks the command line, looks the case name up in the
// table and returns the chosen function's result as the exit status. A case builds its behaviour
// from small helpers that write files into out_dir and text to the two streams. Sidecar text
// starts from good_sidecar, which hashes the files in dat_dir at the moment of the call, and is
// then cut, extended or recased before it is written. Order within a case matters, since a digest
// taken after a dat file changes differs from one taken before.
struct Args {
    fs::path dat_dir;
    fs::path out_dir;
};

// A file that cannot be opened reads as an empty string, so its digest would be that of zero bytes
// and no error appears.
std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The temporary stream is closed at the end of the statement, so later steps of a case see the
// whole file. A failed write goes unreported.
void write_all(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

using terrakiln_preflight::sha256_hex;

// Leaves off the newline, so the same text can be put into a sidecar or cut out of one by exact
// match.
std::string digest_line(const Args& args, const char* name, const std::string& separator = "\t") {
    return std::string(name) + separator + sha256_hex(read_all(args.dat_dir / name));
}

std::string good_sidecar(const Args& args) {
    return digest_line(args, "client_portal.dat") + "\n" + digest_line(args, "client_cell_1.dat") +
           "\n" + digest_line(args, "client_local_English.dat") +
           "\nregion-did\t0x13000000\nbake-mode\tace-compat\ngenerator\tterrakiln-cli/0.1.0\n";
}

// Removes the first match only. The newline after a removed line stays behind as an empty line,
// and a part that does not occur leaves the text as it was, so the parts passed in must match
// good_sidecar's spelling byte for byte.
std::string without(std::string text, const std::string& part) {
    const auto at = text.find(part);
    if (at != std::string::npos) {
        text.erase(at, part.size());
    }
    return text;
}

// Works on the whole text, not just the digests: "client_portal.dat" becomes "CliEnt_portAl.DAt".
std::string upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'f') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return text;
}

void scenery(const Args& args) {
    write_all(args.out_dir / "0xA9B4.scenery.jsonl", "{}\n");
}
void sidecar(const Args& args, const std::string& text) {
    write_all(args.out_dir / "bake-source.sha256", text);
}
void outputs(const Args& args) {
    scenery(args);
    sidecar(args, good_sidecar(args));
}

// `text` with a comment line of filler after it, `size` bytes in all. Built by appending: GCC 12
// warns falsely about the copies of "literal" + std::string.
std::string padded_to(const std::string& text, std::size_t size) {
    std::string padded = text;
    padded += '#';
    // The 2 stands for the '#' and the final newline: 300 bytes of text padded to 1048576 take
    // 1048274 of filler. `size` must be at least text.size() + 2, or the unsigned subtraction
    // wraps and append throws.
    padded.append(size - text.size() - 2, 'x');
    padded += '\n';
    return padded;
}

// A sidecar of exactly `size` bytes that lacks the portal's digest line: marked lines at its
// start, middle and end around filler, so a quote of it shows which parts it kept.
std::string long_sidecar_without_portal(const Args& args, std::size_t size) {
    const std::string head = "note\tstart\n";
    const std::string middle = "\nnote\tmiddle\n";
    std::string tail = "\n";
    // The leading newline ends the second run of filler, so the remaining digest lines still start
    // on lines of their own.
    tail += without(good_sidecar(args), digest_line(args, "client_portal.dat"));
    tail += "note\tend\n";
    // `size` must be no smaller than the three fixed parts together, or this wraps to a huge
    // count.
    const std::size_t filler = size - head.size() - middle.size() - tail.size();
    std::string text = head;
    text.append(filler / 2, 'x');
    text += middle;
    // Takes the odd byte when filler does not halve evenly, 7 giving 3 and 4, so that the total is
    // exact.
    text.append(filler - filler / 2, 'x');
    text += tail;
    return text;
}

// The flush matters before die_by_signal, because SIGKILL discards whatever is still buffered in
// the process.
void out(const std::string& text) {
    std::cout << text << std::flush;
}
void err(const std::string& text) {
    std::cerr << text << std::flush;
}

// Declared to return int so that a case's lambda can return it and still fit Case. raise is not
// declared noreturn, so abort keeps the promise to the compiler.
[[noreturn]] int die_by_signal() {
    std::raise(SIGKILL);
    std::abort();
}

const std::string rejection_line =
    "error: client_portal.dat: record 0x01FF0001 is modder-allocated\n";

using Case = std::function<int(const Args&)>;

// Built once on the first call and returned by reference, so the find and end iterators compared
// in main belong to the same map. std::less<> allows lookup by C string.
const std::map<std::string, Case, std::less<>>& cases() {
    static const std::map<std::string, Case, std::less<>> table{
        // Accepting tools.
        {"good",
         [](const Args& a) {
             outputs(a);
             return 0;
         }},
        {"no_outputs", [](const Args&) { return 0; }},
        {"exit1_with_outputs",
         [](const Args& a) {
             outputs(a);
             out("OUT");
             err("ERR");
             return 1;
         }},
        {"killed_with_outputs",
         [](const Args& a) {
             // The outputs are complete before the signal, so only the way the process ended shows
             // that something went wrong.
             outputs(a);
             out("partial");
             return die_by_signal();
         }},
        {"scenery_is_dir",
         [](const Args& a) {
             fs::create_directory(a.out_dir / "0xA9B4.scenery.jsonl");
             sidecar(a, good_sidecar(a));
             return 0;
         }},
        {"sidecar_is_dir",
         [](const Args& a) {
             scenery(a);
             fs::create_directory(a.out_dir / "bake-source.sha256");
             return 0;
         }},
        // A device without end: reading it whole would never finish.
        {"sidecar_is_dev_zero",
         [](const Args& a) {
             scenery(a);
             // create_symlink throws if the name is taken, and main catches nothing, so the output
             // directory must not already hold a sidecar.
             fs::create_symlink("/dev/zero", a.out_dir / "bake-source.sha256");
             return 0;
         }},
        {"sidecar_invalid_utf8",
         [](const Args& a) {
             scenery(a);
             // The byte 0xFF occurs nowhere in valid UTF-8; all the lines before it are intact.
             sidecar(a, good_sidecar(a) + "note\xFF\n");
             return 0;
         }},
        // The right lines, then a hole of 6 GiB: no disk used, but no sidecar either.
        {"sidecar_sparse_6g",
         [](const Args& a) {
             scenery(a);
             sidecar(a, good_sidecar(a));
             // 6 << 30 is 6442450944, too large for 32 bits, hence the wide type. Growing the file
             // keeps the lines just written and makes the rest read as zero bytes.
             fs::resize_file(a.out_dir / "bake-source.sha256", std::uintmax_t{6} << 30U);
             return 0;
         }},
        // A regular file whose size says 0 but whose content runs to megabytes: like a sidecar
        // that grows while it is read.
        {"sidecar_is_proc_kallsyms",
         [](const Args& a) {
             scenery(a);
             fs::create_symlink("/proc/kallsyms", a.out_dir / "bake-source.sha256");
             return 0;
         }},
        {"sidecar_at_limit",
         [](const Args& a) {
             scenery(a);
             // Exactly 1048576 bytes; sidecar_past_limit writes one more, so the two cases sit on
             // either side of the boundary.
             sidecar(a, padded_to(good_sidecar(a), std::size_t{1} << 20U));
             return 0;
         }},
        {"sidecar_past_limit",
         [](const Args& a) {
             scenery(a);
             sidecar(a, padded_to(good_sidecar(a), (std::size_t{1} << 20U) + 1));
             return 0;
         }},
        {"long_sidecar_without_portal",
         [](const Args& a) {
             scenery(a);
             sidecar(a, long_sidecar_without_portal(a, std::size_t{64} << 10U));
             return 0;
         }},
        {"uppercase_digests",
         [](const Args& a) {
             scenery(a);
             sidecar(a, upper(good_sidecar(a)));
             return 0;
         }},
        {"digest_lines_shuffled_with_extras",
         [](const Args& a) {
             scenery(a);
             // Every digest pair is present, but in another order and not always alone on its
             // line: the local one sits between other words, and the portal one is followed by a
             // carriage return. The last line has no newline.
             sidecar(a, "# provenance\nbake-mode\tace-compat\nprefix " +
                            digest_line(a, "client_local_English.dat") + " suffix\nx\n" +
                            digest_line(a, "client_cell_1.dat") + "\n" +
                            digest_line(a, "client_portal.dat") +
                            "\r\nterrakiln-cli/0.1.0 region-did\t0x13000000");
             return 0;
         }},
        {"digest_separated_by_space",
         [](const Args& a) {
             scenery(a);
             // The tabbed line is cut out first, so the right digest appears only with the wrong
             // separator.
             sidecar(a, without(good_sidecar(a), digest_line(a, "client_portal.dat")) +
                            digest_line(a, "client_portal.dat", " ") + "\n");
             return 0;
         }},
        {"digest_separated_by_two_tabs",
         [](const Args& a) {
             scenery(a);
             sidecar(a, without(good_sidecar(a), digest_line(a, "client_portal.dat")) +
                            digest_line(a, "client_portal.dat", "\t\t") + "\n");
             return 0;
         }},
        {"cell_and_local_lines_missing",
         [](const Args& a) {
             scenery(a);
             sidecar(a, without(without(good_sidecar(a), digest_line(a, "client_cell_1.dat")),
                                digest_line(a, "client_local_English.dat")));
             return 0;
         }},
        {"region_missing",
         [](const Args& a) {
             scenery(a);
             sidecar(a, without(good_sidecar(a), "region-did\t0x13000000"));
             return 0;
         }},
        {"mode_and_generator_missing",
         [](const Args& a) {
             scenery(a);
             // Only the generator's value goes; its key and tab remain.
             sidecar(a, without(without(good_sidecar(a), "bake-mode\tace-compat"),
                                "terrakiln-cli/0.1.0"));
             return 0;
         }},
        {"generator_missing",
         [](const Args& a) {
             scenery(a);
             sidecar(a, without(good_sidecar(a), "terrakiln-cli/0.1.0"));
             return 0;
         }},
        {"rewrites_portal_dat",
         [](const Args& a) {
             // Must come before outputs: the sidecar then carries the digest of the changed file
             // and agrees with it, so only a comparison with the earlier content reveals the
             // change.
             std::ofstream(a.dat_dir / "client_portal.dat", std::ios::app) << '\0';
             outputs(a);
             return 0;
         }},
        {"dangling_scenery_link",
         [](const Args& a) {
             // The link itself exists, but its target does not, so a check that follows links
             // finds nothing.
             fs::create_symlink(a.out_dir / "nowhere", a.out_dir / "0xA9B4.scenery.jsonl");
             sidecar(a, good_sidecar(a));
             return 0;
         }},
        {"dangling_sidecar_link",
         [](const Args& a) {
             scenery(a);
             fs::create_symlink(a.out_dir / "nowhere", a.out_dir / "bake-source.sha256");
             return 0;
         }},
        {"stderr_flood_then_good",
         [](const Args& a) {
             // Writes 1048576 bytes before any output file. If stderr is a pipe that nobody
             // drains, the tool blocks here and never gets to the outputs.
             err(std::string(1U << 20U, 'e'));
             out("done");
             outputs(a);
             return 0;
         }},
        // Refusing tools.
        {"refuses",
         [](const Args&) {
             err(rejection_line);
             return 3;
         }},
        {"no_preflight",
         [](const Args& a) {
             outputs(a);
             out("baked");
             err(rejection_line);
             return 0;
         }},
        {"exit2_silent", [](const Args&) { return 2; }},
        {"words_on_stdout_only",
         [](const Args&) {
             out(rejection_line);
             return 3;
         }},
        {"class_ends_stdout_id_on_stderr",
         [](const Args&) {
             // Joined without a separator, the streams read "modder-allocatedid 0x01FF0001", so
             // the class runs into the next word.
             out("record is modder-allocated");
             err("id 0x01FF0001");
             return 1;
         }},
        {"class_split_across_streams",
         [](const Args&) {
             // Neither stream holds the whole class word; only stdout followed directly by stderr
             // spells it.
             out("0x01FF0001 is modder-");
             err("allocated");
             return 1;
         }},
        {"id_lowercase",
         [](const Args&) {
             err("record 0x01ff0001 is modder-allocated\n");
             return 3;
         }},
        {"id_without_leading_zero",
         [](const Args&) {
             // The same number as 0x01FF0001, written with seven digits instead of eight.
             err("record 0x1FF0001 is modder-allocated\n");
             return 3;
         }},
        {"id_with_trailing_digit",
         [](const Args&) {
             // Contains 0x01FF0001 as a prefix, so a plain substring search would accept this
             // different id.
             err("record 0x01FF00010 is modder-allocated\n");
             return 3;
         }},
        {"stops_at_missing_region",
         [](const Args&) {
             err("error: client_portal.dat: no region record 0x13000000\n");
             return 3;
         }},
        {"reports_all_three_problems",
         [](const Args&) {
             // The modder-allocated line comes last, after two unrelated errors.
             std::string report = "error: client_portal.dat: no region record 0x13000000\n";
             report.append("error: client_cell_1.dat: no landblock record 0xA9B4FFFF\n");
             err(report.append(rejection_line));
             return 3;
         }},
        {"killed_after_words",
         [](const Args&) {
             err(rejection_line);
             return die_by_signal();
         }},
        {"scenery_without_sidecar",
         [](const Args& a) {
             scenery(a);
             err(rejection_line);
             return 3;
         }},
        {"refuses_but_leaves_sidecar",
         [](const Args& a) {
             outputs(a);
             err(rejection_line);
             return 3;
         }},
        {"refuses_with_sidecar_dir",
         [](const Args& a) {
             fs::create_directory(a.out_dir / "bake-source.sha256");
             err(rejection_line);
             return 3;
         }},
        {"refuses_with_dangling_sidecar_link",
         [](const Args& a) {
             fs::create_symlink(a.out_dir / "nowhere", a.out_dir / "bake-source.sha256");
             err(rejection_line);
             return 3;
         }},
    };
    return table;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    // The options must come in this order; the value after --landblocks is accepted but not read.
    if (args.size() != 6 || args[0] != "--dat-dir" || args[2] != "--landblocks" ||
        args[4] != "--out") {
        std::cerr << "fake_bake_tool: unexpected command line\n";
        // 64 is a status that no case in the table returns, so a wrong call is not mistaken for a
        // case's result.
        return 64;
    }
    const char* name = std::getenv("FAKE_BAKE_CASE");
    // getenv gives null for an unset variable, which must not reach the string comparison.
    const auto found = cases().find(name == nullptr ? "" : name);
    if (found == cases().end()) {
        std::cerr << "fake_bake_tool: unknown FAKE_BAKE_CASE\n";
        return 64;
    }
    return found->second(Args{args[1], args[5]});
}
