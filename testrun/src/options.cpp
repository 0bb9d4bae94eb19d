#include "options.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <set>
#include <string_view>

namespace testrun::detail {
namespace {

constexpr std::string_view unstable_switch_value = "unstable-options";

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
    unstable,
    experimental_flag,
    shuffle_seed,
};

struct OptionShape {
    std::string_view long_name;  // without "--"; empty for short-only options
    char short_name;             // 0 when there is none
    bool takes_value;
    Id id;
};

constexpr std::array option_shapes{
    OptionShape{"exact", 0, false, Id::exact},
    OptionShape{"skip", 0, true, Id::skip},
    OptionShape{"ignored", 0, false, Id::ignored},
    OptionShape{"include-ignored", 0, false, Id::include_ignored},
    OptionShape{"test", 0, false, Id::test},
    OptionShape{"bench", 0, false, Id::bench},
    OptionShape{"list", 0, false, Id::list},
    OptionShape{"help", 'h', false, Id::help},
    OptionShape{"logfile", 0, true, Id::logfile},
    OptionShape{"no-capture", 0, false, Id::no_capture},
    OptionShape{"nocapture", 0, false, Id::no_capture},
    OptionShape{"show-output", 0, false, Id::show_output},
    OptionShape{"test-threads", 0, true, Id::test_threads},
    OptionShape{"quiet", 'q', false, Id::quiet},
    OptionShape{"color", 0, true, Id::color},
    OptionShape{"format", 0, true, Id::format},
    OptionShape{"", 'Z', true, Id::unstable},
    OptionShape{"fail-fast", 0, false, Id::experimental_flag},
    OptionShape{"shuffle", 0, false, Id::experimental_flag},
    OptionShape{"shuffle-seed", 0, true, Id::shuffle_seed},
    OptionShape{"report-time", 0, false, Id::experimental_flag},
    OptionShape{"ensure-time", 0, false, Id::experimental_flag},
    OptionShape{"force-run-in-process", 0, false, Id::experimental_flag},
    OptionShape{"exclude-should-panic", 0, false, Id::experimental_flag},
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
                    value = std::string(arg.substr(2));  // "-Zunstable-options"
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
        if (shape.takes_value && shape.id != Id::skip && shape.id != Id::unstable &&
            !given_once_.insert(shape.id).second) {
            return "option " + display_name(shape) + " given more than once";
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
            case Id::format:
                if (value == "pretty") {
                    format_ = Format::pretty;
                } else if (value == "terse") {
                    format_ = Format::terse;
                } else if (value == "json" || value == "junit") {
                    experimental_.push_back("--format " + value);
                } else {
                    return "argument for --format must be pretty or terse (was '" + value + "')";
                }
                break;
            case Id::unstable:
                if (value != unstable_switch_value) {
                    return "unknown value for -Z: '" + value + "' (the only one is " +
                           std::string(unstable_switch_value) + ")";
                }
                unstable_ = true;
                break;
            case Id::experimental_flag:
            case Id::shuffle_seed:
                experimental_.push_back(display_name(shape));
                break;
        }
        return std::nullopt;
    }

    Expected<Options> finish() {
        if (!experimental_.empty()) {
            if (!unstable_) {
                return Error{experimental_.front() + " is experimental: it needs -Z " +
                             std::string(unstable_switch_value)};
            }
            return Error{experimental_.front() + " is not supported yet"};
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
    bool ignored_ = false;
    bool include_ignored_ = false;
    bool test_ = false;
    bool bench_ = false;
    bool quiet_ = false;
    bool unstable_ = false;
};

}  // namespace

Expected<Options> parse_options(std::span<const std::string> args,
                                const RunEnvironment& environment) {
    return Parser(environment).parse(args);
}

}  // namespace testrun::detail
