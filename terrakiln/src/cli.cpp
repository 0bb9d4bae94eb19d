/*
 * Turns the command line into a checked request, or into an error whose text says why it is
 * refused. parse_command_line() first collects raw option values into slots, then requires and
 * converts them, so a --help or --version met on the way is answered even when required options
 * are missing. The landblock list goes through parse_landblock_list(), which leaves the ids sorted
 * and free of duplicates.
 */
#include "terrakiln/src/cli.hpp"

#include <algorithm>
#include <charconv>
#include <optional>

namespace terrakiln {
namespace {

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

Result<std::uint16_t> parse_landblock(std::string_view item) {
    // The length test comes first, so the indexing and begin() + 2 stay within the item. '0XA9b4'
    // passes; '0xA9B' and 'A9B4' do not.
    const bool shaped = item.size() == 6 && item[0] == '0' && (item[1] == 'x' || item[1] == 'X') &&
                        std::all_of(item.begin() + 2, item.end(), is_hex_digit);
    if (!shaped) {
        return Error{"landblock '" + std::string(item) +
                     "' is not written 0xXXYY (0x and four hexadecimal digits)"};
    }
    std::uint16_t value = 0;
    // The result needs no check: four hexadecimal digits reach at most 0xFFFF, which fits 16 bits.
    std::from_chars(item.data() + 2, item.data() + item.size(), value, 16);
    return value;
}

// The value is a view into the caller's arguments; nullopt means the option was not given, which
// differs from an empty value.
struct OptionSlot {
    std::string_view name;
    std::optional<std::string_view> value;
};

}  // namespace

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
    // Runs once more than there are commas, so a trailing or doubled comma yields an empty item,
    // which parse_landblock() refuses.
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
    // unique() drops only neighbours, so the sort must come first: 0x0203,0x0102,0x0203 becomes
    // 0x0102,0x0203.
    std::sort(selection.ids.begin(), selection.ids.end());
    selection.ids.erase(std::unique(selection.ids.begin(), selection.ids.end()),
                        selection.ids.end());
    return selection;
}

Result<CliRequest> parse_command_line(std::span<const std::string_view> args) {
    OptionSlot dat_dir{"--dat-dir", std::nullopt};
    OptionSlot landblocks{"--landblocks", std::nullopt};
    OptionSlot out_dir{"--out", std::nullopt};
    OptionSlot mode{"--mode", std::nullopt};
    OptionSlot* const slots[] = {&dat_dir, &landblocks, &out_dir, &mode};

    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        // Answered at once, so later arguments are not read; a fault in an earlier one has already
        // been returned.
        if (arg == "--help" || arg == "-h") {
            return CliRequest{CliRequest::Kind::kHelp, {}};
        }
        if (arg == "--version") {
            return CliRequest{CliRequest::Kind::kVersion, {}};
        }
        // Splits at the first '=', so --out=a=b gives the value a=b. Without one, npos makes
        // substr() take the whole argument as the name.
        const std::size_t equals = arg.find('=');
        const std::string_view name = arg.substr(0, equals);
        const auto* const slot = std::find_if(std::begin(slots), std::end(slots),
                                              [&](const OptionSlot* s) { return s->name == name; });
        if (slot == std::end(slots)) {
            // The bare forms returned above, so only a spelling with '=' gets here.
            if (name == "--help" || name == "--version") {
                return Error{std::string(name) + " takes no value"};
            }
            return Error{arg.starts_with("-") ? "unknown option '" + std::string(name) + "'"
                                              : "unexpected argument '" + std::string(arg) + "'"};
        }
        if ((*slot)->value) {
            return Error{std::string(name) + " is given more than once"};
        }
        // An attached value may be empty here; the required options refuse that below. A separate
        // value is taken as it stands, even if it starts with '-': --out --help names a directory.
        if (equals != std::string_view::npos) {
            (*slot)->value = arg.substr(equals + 1);
        } else if (i + 1 < args.size()) {
            (*slot)->value = args[++i];
        } else {
            return Error{std::string(name) + " needs a value"};
        }
    }

    // --mode is left out because it has a default. Slots are checked in this order, so the first
    // one at fault is the one named.
    for (const OptionSlot* slot : {&dat_dir, &landblocks, &out_dir}) {
        if (!slot->value) {
            return Error{std::string(slot->name) + " is required"};
        }
        if (slot->value->empty()) {
            return Error{std::string(slot->name) + " needs a non-empty value"};
        }
    }
    CliRequest request;
    // Copied into the request, since the slots only view the arguments.
    request.options.dat_dir = std::string(*dat_dir.value);
    request.options.out_dir = std::string(*out_dir.value);
    auto selection = parse_landblock_list(*landblocks.value);
    if (!selection) {
        return selection.error();
    }
    request.options.landblocks = std::move(selection).value();
    // An accepted mode equals the default that BakeOptions already holds, so nothing is assigned.
    if (mode.value && *mode.value != kModeAceCompat) {
        return Error{"unknown mode '" + std::string(*mode.value) + "' (the only mode is " +
                     kModeAceCompat + ")"};
    }
    return request;
}

std::string usage_text() {
    return "Usage: terrakiln --dat-dir DIR --landblocks LIST --out DIR [--mode ace-compat]\n"
           "       terrakiln --help | --version\n"
           "\n"
           "Bakes the scenery of landblocks from the DAT archives client_portal.dat,\n"
           "client_cell_1.dat and client_local_English.dat in DIR into OUT/0xXXYY.scenery.jsonl,\n"
           "and records the inputs' SHA-256 digests in OUT/bake-source.sha256. Every input is\n"
           "validated first (pre-flight); nothing is written unless all of it is sound.\n"
           "\n"
           "  --dat-dir DIR      directory holding the three DAT archives\n"
           "  --landblocks LIST  comma-separated landblock ids 0xXXYY, or 'all' for every\n"
           "                     landblock of the cell archive; duplicates are baked once\n"
           "  --out DIR          output directory, created if missing; a bake into a DIR that\n"
           "                     another bake is writing waits for it to finish\n"
           "  --mode MODE        bake mode: ace-compat (the default and only mode)\n"
           "  -h, --help         show this text\n"
           "  --version          print the generator id\n"
           "\n"
           "Exit status:\n"
           "  0  baked\n"
           "  1  anything else went wrong; an input that changed while the bake ran among it\n"
           "     (this bake writes no sidecar)\n"
           "  2  the command line was refused\n"
           "  3  pre-flight refused the input (every problem is listed on stderr)\n"
           "  4  an output could not be written (this bake writes no sidecar)\n";
}

}  // namespace terrakiln
