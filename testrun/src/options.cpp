/*
 * Turns the command line and the environment settings into Options, and describes the same options
 * for the help. One table, option_rows, holds each option's names, help texts and effect. Parser
 * finds the row for an argument and runs its effect, which records the result in a Given; finish()
 * then settles what depends on several options, since they may come in any order. options_help()
 * prints from the same table, so a new row is both parsed and listed. The first refusal ends
 * parsing with an Error.
 */
#include "testrun/src/options.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <set>
#include <string_view>

namespace testrun::detail {
namespace {

// Used in messages and in the help heading. The option's row holds the name again without the
// dashes, so renaming it takes both.
constexpr std::string_view experimental_switch = "--experimental";

// The command line read so far: the options, and what is settled only once all are read.
struct Given {
    // Effects that need no look at other options write straight into this; finish() fills in the
    // rest and moves it out.
    Options options;
    std::vector<std::string> experimental;  // the experimental options and values given, in order
    // Empty until --format is given, which lets finish() tell an explicit "pretty" from the
    // default.
    std::optional<Format> format;
    // Kept as text so that the number is checked only after the experimental switch:
    // "--shuffle-seed x" without the switch is refused for the missing switch, not for the x.
    std::optional<std::string> seed_text;
    bool ignored = false;
    bool include_ignored = false;
    bool test = false;
    bool bench = false;
    bool quiet = false;
    bool ensure_time = false;
    // A flag of its own, because the switch may come after the options that need it.
    bool experimental_switch = false;
};

// Why an option's value is refused; nothing when it is taken.
using Refusal = std::optional<std::string>;

// What one option does to the command line read so far, with its value (empty for a flag).
using Effect = Refusal (*)(Given& given, std::string& value);

// How an option shows in the help: its value's name ("PATH", "auto|always|never"; empty for a
// flag) and its text, '\n' between the lines, each line short enough for 80 columns there.
struct Help {
    // More than decoration: a name here makes the option demand a value, see takes_value().
    std::string_view value{};
    std::string_view text{};
};

// One option: everything about it is in its row.
struct OptionRow {
    std::string_view long_name{};  // without "--"
    std::string_view alias{};      // another spelling of the long name, shown in its help; or empty
    char short_name = 0;           // 0 when there is none
    // Refused when given again, as any value but --skip's would silently replace the first;
    // any other option given again changes nothing (a flag) or adds to the first (--skip).
    bool once = false;
    bool experimental = false;  // refused unless --experimental is given too
    Help help{};                // in the options' section, when it has a text
    Help experimental_help{};   // in the experimental options' section, when it has a text
    // Called without a null check, so every row must set it, even one that changes nothing.
    Effect effect = nullptr;

    // A value name in either section is enough: --shuffle-seed has one only among the experimental
    // options, --format has one in both.
    bool takes_value() const { return !help.value.empty() || !experimental_help.value.empty(); }
};

// The member is a template argument, so each flag gets a plain function that fits Effect. It can
// only switch on; an option that clears a field needs its own lambda.
template <bool Options::*flag>
Refusal set(Given& given, std::string& /*value*/) {
    given.options.*flag = true;
    return std::nullopt;
}

// The counterpart of set() for flags whose meaning finish() works out together with others.
template <bool Given::*flag>
Refusal note(Given& given, std::string& /*value*/) {
    given.*flag = true;
    return std::nullopt;
}

struct FormatName {
    std::string_view name;
    Format format;
    bool experimental;
};

// take_format() looks names up here, but its error text and the help of the --format row spell
// them out again, so a new format has to be added there as well.
constexpr std::array format_names{
    FormatName{"pretty", Format::pretty, false},
    FormatName{"terse", Format::terse, false},
    FormatName{"json", Format::json, true},
    FormatName{"junit", Format::junit, true},
};

// A thread count as the option and the environment setting give it. `source` names where it
// came from in the error texts.
Expected<std::size_t> parse_thread_count(std::string_view text, std::string_view source) {
    // from_chars accepts neither leading blanks nor a plus sign, and no minus sign for an unsigned
    // type. Reaching the end of the text is checked separately: "4x" yields 4 but stops at the x
    // and is refused. A number too large for the type comes back as an error.
    std::size_t count = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
        return Error{std::string(source) + " must be a number > 0 (was '" + std::string(text) +
                     "')"};
    }
    if (count == 0) {
        return Error{std::string(source) + " must not be 0"};
    }
    return count;
}

// Same strict reading as for the thread count, except that 0 is a valid seed. 18446744073709551615
// is the largest one taken; one more overflows and is refused.
Expected<std::uint64_t> parse_seed(std::string_view text) {
    std::uint64_t seed = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seed);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
        return Error{"argument for --shuffle-seed must be a number from 0 to " +
                     std::to_string(UINT64_MAX) + " (was '" + std::string(text) + "')"};
    }
    return seed;
}

Refusal take_thread_count(Given& given, std::string& value) {
    auto count = parse_thread_count(value, "argument for --test-threads");
    if (!count) {
        return count.error();
    }
    // Once this is set, finish() no longer looks at the thread count from the environment.
    given.options.test_threads = count.value();
    return std::nullopt;
}

// The comparison is exact, so "Always" is refused.
Refusal take_color(Given& given, std::string& value) {
    if (value == "auto") {
        given.options.color = ColorChoice::automatic;
    } else if (value == "always") {
        given.options.color = ColorChoice::always;
    } else if (value == "never") {
        given.options.color = ColorChoice::never;
    } else {
        return "argument for --color must be auto, always, or never (was '" + value + "')";
    }
    return std::nullopt;
}

// Experimental or not by its value.
Refusal take_format(Given& given, std::string& value) {
    const auto* named =
        std::find_if(format_names.begin(), format_names.end(),
                     [&](const FormatName& format) { return format.name == value; });
    if (named == format_names.end()) {
        return "argument for --format must be pretty, terse, json or junit (was '" + value + "')";
    }
    given.format = named->format;
    // The row itself is not experimental, as pretty and terse need no switch. Recording the option
    // together with its value makes the later message read "--format json is experimental".
    if (named->experimental) {
        given.experimental.push_back("--format " + value);
    }
    return std::nullopt;
}

// In the order the help lists them.
constexpr std::array option_rows{
    OptionRow{.long_name = "exact",
              .help = {.text = "filters and skips match whole names"},
              .effect = set<&Options::exact>},
    OptionRow{
        .long_name = "skip",
        .help = {.value = "FILTER", .text = "leave out tests whose names match FILTER; repeatable"},
        .effect = [](Given& given, std::string& value) -> Refusal {
            // The string belongs to apply(), so it can be moved from. Each --skip adds one entry.
            given.options.skips.push_back(std::move(value));
            return std::nullopt;
        }},
    OptionRow{.long_name = "ignored",
              .help = {.text = "run only the ignored tests"},
              .effect = note<&Given::ignored>},
    OptionRow{.long_name = "include-ignored",
              .help = {.text = "run the ignored tests too (not together with --ignored)"},
              .effect = note<&Given::include_ignored>},
    OptionRow{.long_name = "test",
              .help = {.text = "run tests (the default)"},
              .effect = note<&Given::test>},
    OptionRow{.long_name = "bench",
              .help = {.text = "run benchmarks (there are none); with --test, both"},
              .effect = note<&Given::bench>},
    OptionRow{.long_name = "list",
              .help = {.text = "list the selected tests, run nothing"},
              .effect = set<&Options::list>},
    OptionRow{.long_name = "help",
              .short_name = 'h',
              .help = {.text = "print this help and exit"},
              .effect = set<&Options::help>},
    OptionRow{.long_name = "logfile",
              .once = true,
              .help = {.value = "PATH", .text = "also write the report to PATH (deprecated)"},
              .effect = [](Given& given, std::string& value) -> Refusal {
                  given.options.logfile = std::move(value);
                  return std::nullopt;
              }},
    OptionRow{.long_name = "no-capture",
              .alias = "nocapture",
              .help = {.text = "do not capture the tests' output"},
              .effect = [](Given& given, std::string& /*value*/) -> Refusal {
                  // This flag clears a field, which set() cannot do.
                  given.options.capture = false;
                  return std::nullopt;
              }},
    OptionRow{.long_name = "show-output",
              .help = {.text = "also show the captured output of passed tests"},
              .effect = set<&Options::show_output>},
    OptionRow{.long_name = "test-threads",
              .once = true,
              .help = {.value = "N",
                       .text = "run at most N tests at once, at least 1 (default: the\n"
                               "number of processors)"},
              .effect = take_thread_count},
    OptionRow{.long_name = "quiet",
              .short_name = 'q',
              .help = {.text = "same as --format terse"},
              .effect = note<&Given::quiet>},
    OptionRow{.long_name = "color",
              .once = true,
              .help = {.value = "auto|always|never",
                       .text = "colour the result words; auto: when standard output is\n"
                               "a terminal and capture is on"},
              .effect = take_color},
    OptionRow{.long_name = "format",
              .once = true,
              .help = {.value = "pretty|terse", .text = "report format (default: pretty)"},
              .experimental_help = {.value = "json|junit",
                                    .text = "json: one JSON object per event and line; junit: one\n"
                                            "JUnit XML document when the run ends"},
              .effect = take_format},
    OptionRow{.long_name = "experimental",
              .help = {.text = "switch on the experimental options below; without it they\n"
                               "are refused"},
              .effect = note<&Given::experimental_switch>},
    OptionRow{.long_name = "fail-fast",
              .experimental = true,
              .experimental_help = {.text = "start no further test after the first failure; the\n"
                                            "report says how many were not run"},
              .effect = set<&Options::fail_fast>},
    OptionRow{
        .long_name = "shuffle",
        .experimental = true,
        .experimental_help = {.text = "start the tests in an order shuffled with a seed from\n"
                                      "the clock; the report gives the seed"},
        .effect = set<&Options::shuffle>},
    OptionRow{.long_name = "shuffle-seed",
              .once = true,
              .experimental = true,
              .experimental_help = {.value = "SEED",
                                    .text = "shuffle with SEED (0 to 2^64-1); implies --shuffle"},
              .effect = [](Given& given, std::string& value) -> Refusal {
                  // Only stored; finish() parses it and switches shuffling on.
                  given.seed_text = std::move(value);
                  return std::nullopt;
              }},
    OptionRow{.long_name = "report-time",
              .experimental = true,
              .experimental_help = {.text = "show each test's time on its result line"},
              .effect = set<&Options::report_time>},
    OptionRow{.long_name = "ensure-time",
              .experimental = true,
              .experimental_help = {.text = "like --report-time, and mark a test over its warn "
                                            "time;\na test over its critical time fails"},
              .effect = note<&Given::ensure_time>},
    // Tests always run in the runner's own process; accepted, it changes nothing.
    OptionRow{
        .long_name = "force-run-in-process",
        .experimental = true,
        .experimental_help = {.text = "accepted for compatibility: tests always run in this\n"
                                      "process, each on a worker thread"},
        .effect = [](Given& /*given*/, std::string& /*value*/) -> Refusal { return std::nullopt; }},
    OptionRow{.long_name = "exclude-expected-failures",
              .experimental = true,
              .experimental_help = {.text = "leave out tests that expect to fail (counted as\n"
                                            "filtered out)"},
              .effect = set<&Options::exclude_expected_failures>},
};

const OptionRow* find_long(std::string_view name) {
    const auto* found =
        std::find_if(option_rows.begin(), option_rows.end(), [&](const OptionRow& row) {
            // The name must match in full; abbreviations are not recognized. The check for an
            // empty alias is needed because "--=x" yields an empty name, which would otherwise
            // match the first row without an alias.
            return row.long_name == name || (!row.alias.empty() && row.alias == name);
        });
    // The table has static storage, so the pointer stays valid and can serve as the option's
    // identity.
    return found == option_rows.end() ? nullptr : &*found;
}

const OptionRow* find_short(char name) {
    const auto* found = std::find_if(option_rows.begin(), option_rows.end(),
                                     [&](const OptionRow& row) { return row.short_name == name; });
    return found == option_rows.end() ? nullptr : &*found;
}

// Messages use the long name whatever spelling was given: "--nocapture=1" is answered with "option
// --no-capture does not take a value".
std::string display_name(const OptionRow& row) {
    return "--" + std::string(row.long_name);
}

// Where every help text starts, and the least room between an option's names and its text.
constexpr std::size_t help_text_column = 24;
constexpr std::size_t help_least_gap = 2;

// "    -h, --help          print this help and exit": the names, then the text from its
// column, on the next line when the names leave no room for it.
void append_help(std::string& text, const OptionRow& row, const Help& help) {
    // The eight spaces are as wide as "    -h, ", so long names line up whether or not there is a
    // short one.
    std::string line =
        row.short_name == 0 ? std::string(8, ' ') : std::string("    -") + row.short_name + ", ";
    line.append("--").append(row.long_name);
    if (!help.value.empty()) {
        line.append(" ").append(help.value);
    }
    // "--skip FILTER" ends at column 21 and with the gap of 2 still fits into 24, so it is padded.
    // "--test-threads N" ends at 24, which leaves no gap, so its text moves to the next line.
    if (line.size() + help_least_gap <= help_text_column) {
        line.resize(help_text_column, ' ');
    } else {
        line.append("\n").append(help_text_column, ' ');
    }
    // Each line break in the text is followed by the indent again, so continuation lines start in
    // the same column.
    for (const char c : help.text) {
        line += c;
        if (c == '\n') {
            line.append(help_text_column, ' ');
        }
    }
    // Follows the last line of the text, which therefore needs some room to spare.
    if (!row.alias.empty()) {
        line.append("; also --").append(row.alias);
    }
    text.append(line).append("\n");
}

}  // namespace

std::string options_help() {
    std::string text = "Options:\n";
    for (const OptionRow& row : option_rows) {
        // The two loops test different texts, so a row may show in both sections, as --format
        // does, each time with the values that belong there.
        if (!row.help.text.empty()) {
            append_help(text, row, row.help);
        }
    }
    text += "\nExperimental options (each needs ";
    text.append(experimental_switch).append("):\n");
    for (const OptionRow& row : option_rows) {
        if (!row.experimental_help.text.empty()) {
            append_help(text, row, row.experimental_help);
        }
    }
    return text;
}

namespace {

// Holds the state of one parse. The environment is kept by reference and must outlive the object,
// and parse() may be called only once, because finish() moves the options out.
class Parser {
  public:
    explicit Parser(const RunEnvironment& environment) : environment_(environment) {}

    Expected<Options> parse(std::span<const std::string> args) {
        bool only_filters = false;
        for (std::size_t at = 0; at < args.size(); ++at) {
            const std::string_view arg = args[at];
            // A lone "-" and an empty argument count as filters too. After "--" everything does,
            // so "-- --list" filters by the name "--list".
            if (only_filters || arg == "-" || !arg.starts_with('-')) {
                given_.options.filters.emplace_back(arg);
                continue;
            }
            if (arg == "--") {
                only_filters = true;
                continue;
            }
            const OptionRow* row = nullptr;
            // Distinguishes no value from an empty one: "--skip=" has an empty value and does not
            // reach for the next argument.
            std::optional<std::string> value;
            if (arg.starts_with("--")) {
                std::string_view name = arg.substr(2);
                // Splits at the first equals sign, so "--skip=a=b" gives the value "a=b".
                if (const auto equals = name.find('='); equals != std::string_view::npos) {
                    value = std::string(name.substr(equals + 1));
                    name = name.substr(0, equals);
                }
                row = find_long(name);
                if (row == nullptr) {
                    return Error{"unrecognized option '" + std::string(arg) + "'"};
                }
                if (value && !row->takes_value()) {
                    return Error{"option " + display_name(*row) + " does not take a value"};
                }
            } else {
                row = arg.size() >= 2 ? find_short(arg[1]) : nullptr;
                // Letters cannot be combined: "-qh" is refused because -q takes no value. For a
                // short option that does take one, the text right after the letter would be it.
                if (row == nullptr || (arg.size() > 2 && !row->takes_value())) {
                    return Error{"unrecognized option '" + std::string(arg) + "'"};
                }
                if (arg.size() > 2) {
                    value = std::string(arg.substr(2));
                }
            }
            if (row->takes_value() && !value) {
                if (at + 1 >= args.size()) {
                    return Error{"option " + display_name(*row) + " needs a value"};
                }
                // The next argument is taken whatever it looks like, so "--skip --list" skips
                // tests matching "--list". Advancing the index keeps the loop from reading it
                // again as an option.
                value = args[++at];
            }
            if (auto refused = apply(*row, value ? *value : std::string()); refused) {
                return Error{std::move(*refused)};
            }
        }
        return finish();
    }

  private:
    // Takes the value as its own copy, since effects may move from it.
    Refusal apply(const OptionRow& row, std::string value) {
        // insert() reports false when the row is already in the set. As rows are compared, not
        // spellings, "--color always --color=never" is caught as well.
        if (row.once && !given_once_.insert(&row).second) {
            return "option " + display_name(row) + " given more than once";
        }
        // Recorded, not refused: the switch may still follow further on.
        if (row.experimental) {
            given_.experimental.push_back(display_name(row));
        }
        return row.effect(given_, value);
    }

    // Runs after the last argument. The order of the checks decides which error is shown when
    // several apply, and the command line is judged before the environment.
    Expected<Options> finish() {
        Options& options = given_.options;
        if (!given_.experimental.empty() && !given_.experimental_switch) {
            // Names the first experimental option in command-line order, not table order.
            return Error{given_.experimental.front() + " is experimental: it needs " +
                         std::string(experimental_switch)};
        }
        if (given_.seed_text) {
            auto seed = parse_seed(*given_.seed_text);
            if (!seed) {
                return Error{seed.error()};
            }
            // A seed alone is enough to shuffle, without --shuffle.
            options.shuffle = true;
            options.shuffle_seed = seed.value();
        }
        if (given_.ignored && given_.include_ignored) {
            return Error{"the options --ignored and --include-ignored are mutually exclusive"};
        }
        if (given_.ignored) {
            options.ignored = IgnoredMode::only;
        } else if (given_.include_ignored) {
            options.ignored = IgnoredMode::include;
        }
        // --bench alone asks for benchmarks only; --test with it asks for both.
        options.run_benchmarks = given_.bench;
        // With neither option this is true, so tests are the default; --bench alone makes it
        // false, and both together make it true.
        options.run_tests = given_.test || !given_.bench;
        // An explicit --format is the more specific request, so it wins over -q.
        options.format = given_.format.value_or(given_.quiet ? Format::terse : Format::pretty);

        // --help explains the settings, so a wrong one must not keep it from being shown.
        if (!options.help && !options.test_threads && environment_.test_threads &&
            !environment_.test_threads->empty()) {
            // Reached only when the option was not given and the variable is not empty. A 0 is
            // refused here just as on the command line, and the message names the variable as the
            // source.
            auto count = parse_thread_count(*environment_.test_threads, test_threads_variable);
            if (!count) {
                return Error{count.error()};
            }
            options.test_threads = count.value();
        }
        // The thresholds are read only when --ensure-time asks for them, so a malformed one does
        // not disturb other runs.
        if (given_.ensure_time && !options.help) {
            auto limits = time_limits_from(environment_);
            if (!limits) {
                return Error{limits.error()};
            }
            options.ensure_time = limits.value();
            options.report_time = true;
        }
        // The variable can switch capture off but not back on: a value of 0 leaves an earlier
        // --no-capture in force.
        if (const auto& nocapture = environment_.nocapture;
            nocapture && !nocapture->empty() && *nocapture != "0") {
            options.capture = false;
        }
        // options is a reference to a member, so without the move the result would be copied.
        return std::move(options);
    }

    const RunEnvironment& environment_;
    Given given_;
    // Holds the rows marked once that have been seen, by their address in the table.
    std::set<const OptionRow*> given_once_;
};

}  // namespace

// Each call gets a fresh Parser, so nothing carries over from one command line to the next.
Expected<Options> parse_options(std::span<const std::string> args,
                                const RunEnvironment& environment) {
    return Parser(environment).parse(args);
}

}  // namespace testrun::detail
