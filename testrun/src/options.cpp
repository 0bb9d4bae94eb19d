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

struct Spec {
    std::string_view long_name;  // without "--"; empty for short-only options
    char short_name;             // 0 when there is none
    bool takes_value;
    Id id;
};

constexpr std::array specs{
    Spec{"exact", 0, false, Id::exact},
    Spec{"skip", 0, true, Id::skip},
    Spec{"ignored", 0, false, Id::ignored},
    Spec{"include-ignored", 0, false, Id::include_ignored},
    Spec{"test", 0, false, Id::test},
    Spec{"bench", 0, false, Id::bench},
    Spec{"list", 0, false, Id::list},
    Spec{"help", 'h', false, Id::help},
    Spec{"logfile", 0, true, Id::logfile},
    Spec{"no-capture", 0, false, Id::no_capture},
    Spec{"nocapture", 0, false, Id::no_capture},
    Spec{"show-output", 0, false, Id::show_output},
    Spec{"test-threads", 0, true, Id::test_threads},
    Spec{"quiet", 'q', false, Id::quiet},
    Spec{"color", 0, true, Id::color},
    Spec{"format", 0, true, Id::format},
    Spec{"", 'Z', true, Id::unstable},
    Spec{"fail-fast", 0, false, Id::experimental_flag},
    Spec{"shuffle", 0, false, Id::experimental_flag},
    Spec{"shuffle-seed", 0, true, Id::shuffle_seed},
    Spec{"report-time", 0, false, Id::experimental_flag},
    Spec{"ensure-time", 0, false, Id::experimental_flag},
    Spec{"force-run-in-process", 0, false, Id::experimental_flag},
    Spec{"exclude-should-panic", 0, false, Id::experimental_flag},
};

const Spec* find_long(std::string_view name) {
    const auto* found = std::find_if(specs.begin(), specs.end(), [&](const Spec& spec) {
        return !spec.long_name.empty() && spec.long_name == name;
    });
    return found == specs.end() ? nullptr : &*found;
}

const Spec* find_short(char name) {
    const auto* found = std::find_if(specs.begin(), specs.end(),
                                     [&](const Spec& spec) { return spec.short_name == name; });
    return found == specs.end() ? nullptr : &*found;
}

std::string display_name(const Spec& spec) {
    if (spec.long_name.empty()) {
        return std::string("-") + spec.short_name;
    }
    return "--" + std::string(spec.long_name);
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
            const Spec* spec = nullptr;
            std::optional<std::string> value;
            if (arg.starts_with("--")) {
                std::string_view name = arg.substr(2);
                if (const auto equals = name.find('='); equals != std::string_view::npos) {
                    value = std::string(name.substr(equals + 1));
                    name = name.substr(0, equals);
                }
                spec = find_long(name);
                if (spec == nullptr) {
                    return Error{"unrecognized option '" + std::string(arg) + "'"};
                }
                if (value && !spec->takes_value) {
                    return Error{"option " + display_name(*spec) + " does not take a value"};
                }
            } else {
                spec = arg.size() >= 2 ? find_short(arg[1]) : nullptr;
                if (spec == nullptr || (arg.size() > 2 && !spec->takes_value)) {
                    return Error{"unrecognized option '" + std::string(arg) + "'"};
                }
                if (arg.size() > 2) {
                    value = std::string(arg.substr(2));  // "-Zunstable-options"
                }
            }
            if (spec->takes_value && !value) {
                if (at + 1 >= args.size()) {
                    return Error{"option " + display_name(*spec) + " needs a value"};
                }
                value = args[++at];
            }
            if (auto refused = apply(*spec, value ? *value : std::string()); refused) {
                return Error{std::move(*refused)};
            }
        }
        return finish();
    }

  private:
    std::optional<std::string> apply(const Spec& spec, std::string value) {
        if (spec.takes_value && spec.id != Id::skip && spec.id != Id::unstable &&
            !given_once_.insert(spec.id).second) {
            return "option " + display_name(spec) + " given more than once";
        }
        switch (spec.id) {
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
                experimental_.push_back(display_name(spec));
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
