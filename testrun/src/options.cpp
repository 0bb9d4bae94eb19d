#include "testrun/src/options.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <set>
#include <string_view>

namespace testrun::detail {
namespace {

constexpr std::string_view experimental_switch = "--experimental";

enum class Id : std::uint8_t {
    exact,
    skip,
    ignored,
    include_ignored,
    test,
    bench,
    list,
    help,
    logfile,
    no_capture,
    show_output,
    test_threads,
    quiet,
    color,
    format,
    experimental,
    fail_fast,
    shuffle,
    shuffle_seed,
    report_time,
    ensure_time,
    force_run_in_process,
    exclude_expected_failures,
};

struct OptionShape {
    std::string_view long_name;  // without "--"; empty for short-only options
    char short_name;             // 0 when there is none
    bool takes_value;
    // Given again, a flag changes nothing and a --skip adds a filter; any other value would
    // silently replace the first, so it is refused.
    bool repeatable;
    bool experimental;  // refused unless --experimental is given too
    Id id;
};

// The table's cells, by name.
constexpr bool flag = false;
constexpr bool with_value = true;
constexpr bool repeatable = true;
constexpr bool once = false;
constexpr bool experimental = true;
constexpr bool stable = false;

constexpr std::array option_shapes{
    OptionShape{"exact", 0, flag, repeatable, stable, Id::exact},
    OptionShape{"skip", 0, with_value, repeatable, stable, Id::skip},
    OptionShape{"ignored", 0, flag, repeatable, stable, Id::ignored},
    OptionShape{"include-ignored", 0, flag, repeatable, stable, Id::include_ignored},
    OptionShape{"test", 0, flag, repeatable, stable, Id::test},
    OptionShape{"bench", 0, flag, repeatable, stable, Id::bench},
    OptionShape{"list", 0, flag, repeatable, stable, Id::list},
    OptionShape{"help", 'h', flag, repeatable, stable, Id::help},
    OptionShape{"logfile", 0, with_value, once, stable, Id::logfile},
    OptionShape{"no-capture", 0, flag, repeatable, stable, Id::no_capture},
    OptionShape{"nocapture", 0, flag, repeatable, stable, Id::no_capture},
    OptionShape{"show-output", 0, flag, repeatable, stable, Id::show_output},
    OptionShape{"test-threads", 0, with_value, once, stable, Id::test_threads},
    OptionShape{"quiet", 'q', flag, repeatable, stable, Id::quiet},
    OptionShape{"color", 0, with_value, once, stable, Id::color},
    // Experimental or not by its value (format_names).
    OptionShape{"format", 0, with_value, once, stable, Id::format},
    OptionShape{"experimental", 0, flag, repeatable, stable, Id::experimental},
    OptionShape{"fail-fast", 0, flag, repeatable, experimental, Id::fail_fast},
    OptionShape{"shuffle", 0, flag, repeatable, experimental, Id::shuffle},
    OptionShape{"shuffle-seed", 0, with_value, once, experimental, Id::shuffle_seed},
    OptionShape{"report-time", 0, flag, repeatable, experimental, Id::report_time},
    OptionShape{"ensure-time", 0, flag, repeatable, experimental, Id::ensure_time},
    // Tests always run in the runner's own process; accepted, it changes nothing.
    OptionShape{"force-run-in-process", 0, flag, repeatable, experimental,
                Id::force_run_in_process},
    OptionShape{"exclude-expected-failures", 0, flag, repeatable, experimental,
                Id::exclude_expected_failures},
};

struct FormatName {
    std::string_view name;
    Format format;
    bool experimental;
};

constexpr std::array format_names{
    FormatName{"pretty", Format::pretty, stable},
    FormatName{"terse", Format::terse, stable},
    FormatName{"json", Format::json, experimental},
    FormatName{"junit", Format::junit, experimental},
};

const OptionShape* find_long(std::string_view name) {
    const auto* found =
        std::find_if(option_shapes.begin(), option_shapes.end(), [&](const OptionShape& shape) {
            return !shape.long_name.empty() && shape.long_name == name;
        });
    return found == option_shapes.end() ? nullptr : &*found;
}

const OptionShape* find_short(char name) {
    const auto* found =
        std::find_if(option_shapes.begin(), option_shapes.end(),
                     [&](const OptionShape& shape) { return shape.short_name == name; });
    return found == option_shapes.end() ? nullptr : &*found;
}

std::string display_name(const OptionShape& shape) {
    if (shape.long_name.empty()) {
        return std::string("-") + shape.short_name;
    }
    return "--" + std::string(shape.long_name);
}

// A thread count as the option and the environment setting give it. `source` names where it
// came from in the error texts.
Expected<std::size_t> parse_thread_count(std::string_view text, std::string_view source) {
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

Expected<std::uint64_t> parse_seed(std::string_view text) {
    std::uint64_t seed = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seed);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
        return Error{"argument for --shuffle-seed must be a number from 0 to " +
                     std::to_string(UINT64_MAX) + " (was '" + std::string(text) + "')"};
    }
    return seed;
}

class Parser {
  public:
    explicit Parser(const RunEnvironment& environment) : environment_(environment) {}

    Expected<Options> parse(std::span<const std::string> args) {
        bool only_filters = false;
        for (std::size_t at = 0; at < args.size(); ++at) {
            const std::string_view arg = args[at];
            if (only_filters || arg == "-" || !arg.starts_with('-')) {
                options_.filters.emplace_back(arg);
                continue;
            }
            if (arg == "--") {
                only_filters = true;
                continue;
            }
            const OptionShape* shape = nullptr;
            std::optional<std::string> value;
            if (arg.starts_with("--")) {
                std::string_view name = arg.substr(2);
                if (const auto equals = name.find('='); equals != std::string_view::npos) {
                    value = std::string(name.substr(equals + 1));
                    name = name.substr(0, equals);
                }
                shape = find_long(name);
                if (shape == nullptr) {
                    return Error{"unrecognized option '" + std::string(arg) + "'"};
                }
                if (value && !shape->takes_value) {
                    return Error{"option " + display_name(*shape) + " does not take a value"};
                }
            } else {
                shape = arg.size() >= 2 ? find_short(arg[1]) : nullptr;
                if (shape == nullptr || (arg.size() > 2 && !shape->takes_value)) {
                    return Error{"unrecognized option '" + std::string(arg) + "'"};
                }
                if (arg.size() > 2) {
                    value = std::string(arg.substr(2));
                }
            }
            if (shape->takes_value && !value) {
                if (at + 1 >= args.size()) {
                    return Error{"option " + display_name(*shape) + " needs a value"};
                }
                value = args[++at];
            }
            if (auto refused = apply(*shape, value ? *value : std::string()); refused) {
                return Error{std::move(*refused)};
            }
        }
        return finish();
    }

  private:
    std::optional<std::string> apply(const OptionShape& shape, std::string value) {
        if (!shape.repeatable && !given_once_.insert(shape.id).second) {
            return "option " + display_name(shape) + " given more than once";
        }
        if (shape.experimental) {
            experimental_.push_back(display_name(shape));
        }
        switch (shape.id) {
            case Id::exact:
                options_.exact = true;
                break;
            case Id::skip:
                options_.skips.push_back(std::move(value));
                break;
            case Id::ignored:
                ignored_ = true;
                break;
            case Id::include_ignored:
                include_ignored_ = true;
                break;
            case Id::test:
                test_ = true;
                break;
            case Id::bench:
                bench_ = true;
                break;
            case Id::list:
                options_.list = true;
                break;
            case Id::help:
                options_.help = true;
                break;
            case Id::logfile:
                options_.logfile = std::move(value);
                break;
            case Id::no_capture:
                options_.capture = false;
                break;
            case Id::show_output:
                options_.show_output = true;
                break;
            case Id::quiet:
                quiet_ = true;
                break;
            case Id::test_threads: {
                auto count = parse_thread_count(value, "argument for --test-threads");
                if (!count) {
                    return count.error();
                }
                options_.test_threads = count.value();
                break;
            }
            case Id::color:
                if (value == "auto") {
                    options_.color = ColorChoice::automatic;
                } else if (value == "always") {
                    options_.color = ColorChoice::always;
                } else if (value == "never") {
                    options_.color = ColorChoice::never;
                } else {
                    return "argument for --color must be auto, always, or never (was '" + value +
                           "')";
                }
                break;
            case Id::format: {
                const auto* named =
                    std::find_if(format_names.begin(), format_names.end(),
                                 [&](const FormatName& format) { return format.name == value; });
                if (named == format_names.end()) {
                    return "argument for --format must be pretty, terse, json or junit (was '" +
                           value + "')";
                }
                format_ = named->format;
                if (named->experimental) {
                    experimental_.push_back("--format " + value);
                }
                break;
            }
            case Id::experimental:
                experimental_switch_ = true;
                break;
            case Id::fail_fast:
                options_.fail_fast = true;
                break;
            case Id::shuffle:
                options_.shuffle = true;
                break;
            case Id::shuffle_seed:
                seed_text_ = std::move(value);
                break;
            case Id::report_time:
                options_.report_time = true;
                break;
            case Id::ensure_time:
                ensure_time_ = true;
                break;
            case Id::force_run_in_process:
                break;
            case Id::exclude_expected_failures:
                options_.exclude_expected_failures = true;
                break;
        }
        return std::nullopt;
    }

    Expected<Options> finish() {
        if (!experimental_.empty() && !experimental_switch_) {
            return Error{experimental_.front() + " is experimental: it needs " +
                         std::string(experimental_switch)};
        }
        if (seed_text_) {
            auto seed = parse_seed(*seed_text_);
            if (!seed) {
                return Error{seed.error()};
            }
            options_.shuffle = true;
            options_.shuffle_seed = seed.value();
        }
        if (ignored_ && include_ignored_) {
            return Error{"the options --ignored and --include-ignored are mutually exclusive"};
        }
        if (ignored_) {
            options_.ignored = IgnoredMode::only;
        } else if (include_ignored_) {
            options_.ignored = IgnoredMode::include;
        }
        // --bench alone asks for benchmarks only; --test with it asks for both.
        options_.run_benchmarks = bench_;
        options_.run_tests = test_ || !bench_;
        // An explicit --format is the more specific request, so it wins over -q.
        options_.format = format_.value_or(quiet_ ? Format::terse : Format::pretty);

        // --help explains the settings, so a wrong one must not keep it from being shown.
        if (!options_.help && !options_.test_threads && environment_.test_threads &&
            !environment_.test_threads->empty()) {
            auto count = parse_thread_count(*environment_.test_threads, test_threads_variable);
            if (!count) {
                return Error{count.error()};
            }
            options_.test_threads = count.value();
        }
        if (ensure_time_ && !options_.help) {
            auto limits = time_limits_from(environment_);
            if (!limits) {
                return Error{limits.error()};
            }
            options_.ensure_time = limits.value();
            options_.report_time = true;
        }
        if (const auto& nocapture = environment_.nocapture;
            nocapture && !nocapture->empty() && *nocapture != "0") {
            options_.capture = false;
        }
        return std::move(options_);
    }

    const RunEnvironment& environment_;
    Options options_;
    std::set<Id> given_once_;
    std::vector<std::string> experimental_;
    std::optional<Format> format_;
    std::optional<std::string> seed_text_;
    bool ignored_ = false;
    bool include_ignored_ = false;
    bool test_ = false;
    bool bench_ = false;
    bool quiet_ = false;
    bool ensure_time_ = false;
    bool experimental_switch_ = false;
};

}  // namespace

Expected<Options> parse_options(std::span<const std::string> args,
                                const RunEnvironment& environment) {
    return Parser(environment).parse(args);
}

}  // namespace testrun::detail
