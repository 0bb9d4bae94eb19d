/*
 * Turns the program's arguments into a request, or into an error for the first problem found, and
 * supplies the help text. Parsing makes two passes: the first looks for help and version, the
 * second fills a table of option slots chosen by whether the command is verify. Required slots are
 * checked next, and only then are their values copied into the request, with the landblock list
 * parsed last but for the mode. Nothing here prints or opens a file.
 */
#include "terrakiln/src/cli.hpp"

#include <algorithm>
#include <charconv>
#include <optional>

#include "terrakiln/src/quote.hpp"

namespace terrakiln {
namespace {

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Accepts exactly six characters, so 0xA9B4 gives 43444 while 0xA9B and 0xA9B40 are refused. The
// size test comes first because the later tests index into the item.
Result<std::uint16_t> parse_landblock(std::string_view item) {
    const bool shaped = item.size() == 6 && item[0] == '0' && (item[1] == 'x' || item[1] == 'X') &&
                        std::all_of(item.begin() + 2, item.end(), is_hex_digit);
    if (!shaped) {
        return Error{"landblock " + quote_text(item) +
                     " is not written 0xXXYY (0x and four hexadecimal digits)"};
    }
    // from_chars takes no 0x prefix in base 16, hence the skip of two characters. Its result needs
    // no check: the shape test left four hexadecimal digits, at most 0xFFFF, which fits 16 bits.
    std::uint16_t value = 0;
    std::from_chars(item.data() + 2, item.data() + item.size(), value, 16);
    return value;
}

// An unset value means the option was not given, which differs from an empty one, as in "--out=".
// The value is a view into the caller's arguments.
struct OptionSlot {
    std::string_view name;
    std::optional<std::string_view> value;
};

}  // namespace

// Splits at commas and stops at the first bad item. For example, "0x0002,0x0001,0x0002" yields the
// ids 1 and 2. An empty item, such as the one after a trailing comma, fails the shape test in
// parse_landblock.
Result<LandblockSelection> parse_landblock_list(std::string_view text) {
    LandblockSelection selection;
    if (text == "all") {
        selection.all = true;
        return selection;
    }
    if (text.empty()) {
        return Error{"--landblocks needs at least one landblock id, or 'all'"};
    }
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = text.find(',', start);
        const std::string_view item = text.substr(
            start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        if (item == "all") {
            return Error{"'all' cannot be combined with other landblock ids"};
        }
        auto landblock = parse_landblock(item);
        if (!landblock) {
            return landblock.error();
        }
        selection.ids.push_back(landblock.value());
        if (comma == std::string_view::npos) {
            break;
        }
        start = comma + 1;
    }
    // unique drops only neighbouring duplicates, so the sort has to come first.
    std::sort(selection.ids.begin(), selection.ids.end());
    selection.ids.erase(std::unique(selection.ids.begin(), selection.ids.end()),
                        selection.ids.end());
    return selection;
}

// The verify command is recognised only as the first argument; anywhere else the word is an
// option's value or an unexpected argument.
Result<CliRequest> parse_command_line(std::span<const std::string_view> args) {
    // What the user asked for; help and version win over everything else before "--".
    std::size_t first = 0;
    CliRequest request;
    if (!args.empty() && args[0] == kVerifyCommand) {
        request.kind = CliRequest::Kind::kVerify;
        first = 1;
    }
    // This pass does not know which arguments are option values, so "--out --help" asks for help.
    for (std::size_t i = first; i < args.size() && args[i] != "--"; ++i) {
        if (args[i] == "--help" || args[i] == "-h") {
            return CliRequest{CliRequest::Kind::kHelp, {}};
        }
        if (args[i] == "--version") {
            return CliRequest{CliRequest::Kind::kVersion, {}};
        }
    }

    const bool verify = request.kind == CliRequest::Kind::kVerify;
    OptionSlot dat_dir{"--dat-dir", std::nullopt};
    OptionSlot landblocks{"--landblocks", std::nullopt};
    OptionSlot out_dir{"--out", std::nullopt};
    OptionSlot mode{"--mode", std::nullopt};
    // A verify checks a bake as it was made: what it baked comes from the sidecar.
    OptionSlot* const bake_slots[] = {&dat_dir, &landblocks, &out_dir, &mode};
    OptionSlot* const verify_slots[] = {&dat_dir, &out_dir};
    // The two arrays differ in length, so each is converted to a span to give the conditional one
    // type.
    const std::span<OptionSlot* const> slots = verify ? std::span<OptionSlot* const>(verify_slots)
                                                      : std::span<OptionSlot* const>(bake_slots);

    bool options_ended = false;
    for (std::size_t i = first; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (!options_ended && arg == "--") {
            options_ended = true;
            continue;
        }
        // No positional arguments exist, so anything after "--" is refused too. A lone "-" passes
        // this test and is reported as an unknown option.
        if (options_ended || !arg.starts_with("-")) {
            return Error{"unexpected argument " + quote_text(arg)};
        }
        // Only the first equals sign splits: "--out=a=b" gives the name --out and the value a=b.
        // Without one, substr takes the whole argument as the name.
        const std::size_t equals = arg.find('=');
        const std::string_view name = arg.substr(0, equals);
        const auto slot = std::find_if(slots.begin(), slots.end(),
                                       [&](const OptionSlot* s) { return s->name == name; });
        if (slot == slots.end()) {
            // "--help=x" gets here because the first pass matches only the bare word.
            if (name == "--help" || name == "--version") {
                return Error{std::string(name) + " takes no value"};
            }
            if (verify && (name == landblocks.name || name == mode.name)) {
                return Error{std::string(name) +
                             " is not an option of verify, which checks what the sidecar records"};
            }
            return Error{"unknown option " + quote_text(name)};
        }
        if ((*slot)->value) {
            return Error{std::string(name) + " is given more than once"};
        }
        // The separate form takes the next argument whatever it looks like, even with a leading
        // dash, and advances i so that it is not read again as an option.
        if (equals != std::string_view::npos) {
            (*slot)->value = arg.substr(equals + 1);
        } else if (i + 1 < args.size()) {
            (*slot)->value = args[++i];
        } else {
            return Error{std::string(name) + " needs a value"};
        }
    }

    for (const OptionSlot* slot : slots) {
        // Mode may be left out, since BakeOptions already starts with the default.
        if (slot == &mode) {
            continue;
        }
        if (!slot->value) {
            return Error{std::string(slot->name) + " is required"};
        }
        if (slot->value->empty()) {
            return Error{std::string(slot->name) + " needs a non-empty value"};
        }
    }
    // The loop above has returned unless both slots hold a non-empty value, so they can be
    // dereferenced.
    request.options.dat_dir = std::string(*dat_dir.value);
    request.options.out_dir = std::string(*out_dir.value);
    if (verify) {
        return request;
    }
    // Must stay below the verify return: verify has no landblocks slot to fill, so the value would
    // be unset.
    auto selection = parse_landblock_list(*landblocks.value);
    if (!selection) {
        return selection.error();
    }
    request.options.landblocks = std::move(selection).value();
    // The value is compared but not stored, because the one accepted mode equals the default. A
    // second mode would need an assignment here.
    if (mode.value && *mode.value != kModeAceCompat) {
        return Error{"unknown mode " + quote_text(*mode.value) + " (the only mode is " +
                     kModeAceCompat + ")"};
    }
    return request;
}

// The mode name and exit statuses are spelled out by hand, so a change to kModeAceCompat or
// ExitStatus has to be repeated here.
std::string usage_text() {
    return "Usage: terrakiln --dat-dir DIR --landblocks LIST --out DIR [--mode ace-compat]\n"
           "       terrakiln verify --dat-dir DIR --out DIR\n"
           "       terrakiln --help | --version\n"
           "\n"
           "Bakes the scenery of landblocks from the DAT archives client_portal.dat,\n"
           "client_cell_1.dat and client_local_English.dat in DIR into OUT/0xXXYY.scenery.jsonl,\n"
           "and records the SHA-256 digests of the inputs and of each scenery file in\n"
           "OUT/bake-source.sha256. Every input is validated first (pre-flight); nothing is\n"
           "written unless all of it is sound. A re-bake keeps the scenery files whose bytes\n"
           "are already there.\n"
           "\n"
           "verify re-hashes the archives in DIR that OUT's sidecar names and every scenery\n"
           "file it lists; each difference is one line on stderr.\n"
           "\n"
           "  --dat-dir DIR      directory holding the three DAT archives\n"
           "  --landblocks LIST  comma-separated landblock ids 0xXXYY, or 'all' for every\n"
           "                     landblock of the cell archive; duplicates are baked once\n"
           "  --out DIR          output directory, created if missing; a bake into a DIR that\n"
           "                     another bake is writing waits for it to finish\n"
           "  --mode MODE        bake mode: ace-compat (the default and only mode)\n"
           "  -h, --help         show this text\n"
           "  --version          print the generator id\n"
           "  --                 end of the options\n"
           "\n"
           "Exit status:\n"
           "  0  baked (verify: everything the sidecar records still matches)\n"
           "  1  anything else went wrong; an input that changed while the bake ran among it\n"
           "     (this bake writes no sidecar); a failed write to stdout or stderr\n"
           "  2  the command line was refused\n"
           "  3  pre-flight refused the input (every problem is listed on stderr)\n"
           "  4  an output could not be written (this bake writes no sidecar)\n"
           "  5  verify: the output does not match what its sidecar records\n"
           "  128+n  ended by signal n; SIGINT, SIGTERM and SIGHUP first remove what the bake\n"
           "     made, so OUT is as it was or this bake whole\n";
}

}  // namespace terrakiln
