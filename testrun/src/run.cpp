/*
 * Carries a run from the raw arguments to an exit status. The program name, the arguments, the
 * suite's properties and the options are checked in that order, and a refusal writes an "error: "
 * text and returns the failure status before any test is selected. After that a console is built
 * over the output, error and optional log sinks, the registry is narrowed to a selection, and the
 * selection is either listed or run by the scheduler with a report observing. The console is asked
 * for a write error once, after that work.
 */
#include "testrun/run.hpp"

#include <fcntl.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "foundation/unique_fd.hpp"
#include "foundation/utf8_lossy.hpp"
#include "testrun/src/console.hpp"
#include "testrun/src/options.hpp"
#include "testrun/src/report.hpp"
#include "testrun/src/report_properties.hpp"
#include "testrun/src/reporter.hpp"
#include "testrun/src/scheduler.hpp"
#include "testrun/src/selection.hpp"
#include "testrun/src/shuffle.hpp"

namespace testrun {
namespace {

// Shared by failed tests, refused input and I/O errors, so the status alone does not tell them
// apart.
constexpr int failure_status = 101;

// A failure to write the message is dropped: the returned status already says that the run failed.
int refuse(Sink& err, std::string_view reason) {
    static_cast<void>(err.write("error: " + std::string(reason) + "\n"));
    return failure_status;
}

int io_failure(Sink& err, std::error_code error) {
    return refuse(err, "io error when listing tests: " + error.message());
}

// Routes a test's uncaptured output to the console's streams. Under a machine-read format
// standard output holds the report alone, so the test's standard output goes to standard error.
class PassThrough final : public detail::OutputTarget {
  public:
    // Keeps a reference, so the console must outlive this object.
    PassThrough(detail::Console& console, bool out_to_err)
        : console_(console), out_to_err_(out_to_err) {}
    void out(std::string_view text) override {
        if (out_to_err_) {
            console_.pass_err(text);
        } else {
            console_.pass_out(text);
        }
    }
    void err(std::string_view text) override { console_.pass_err(text); }

  private:
    detail::Console& console_;
    bool out_to_err_;
};

bool machine_read(detail::Format format) {
    return format == detail::Format::json || format == detail::Format::junit;
}

bool color_wanted(const detail::Options& options, const Sink& out) {
    switch (options.color) {
        case detail::ColorChoice::always:
            return true;
        case detail::ColorChoice::never:
            return false;
        case detail::ColorChoice::automatic:
            // Automatic color needs both capture and a terminal; with capture off it stays off
            // even on a terminal.
            return options.capture && out.is_terminal();
    }
    return false;
}

int run_selected(const detail::Options& options, const detail::Selection& selection,
                 detail::Console& console, std::string_view program, const RunSettings& settings) {
    // The option or environment value wins over the suite's default. A zero left after that choice
    // means one thread for each processor that processor_count() reports.
    std::size_t threads = options.test_threads.value_or(settings.default_test_threads);
    if (threads == 0) {
        threads = processor_count();
    }
    std::vector<detail::ScheduledTest> tests;
    tests.reserve(selection.tests.size());
    for (const TestEntry* entry : selection.tests) {
        // Ignored entries stay in the list with `run` false, so they are still reported, and they
        // take part in the shuffle like the rest.
        tests.push_back({entry, detail::runs(*entry, options)});
    }
    std::optional<std::uint64_t> seed;
    if (options.shuffle) {
        // The seed is kept for the report as well as the shuffle, so that an order drawn from the
        // clock can be repeated with --shuffle-seed.
        seed = options.shuffle_seed.value_or(detail::seed_from_clock());
        detail::shuffle_with_seed(std::span(tests), *seed);
    }
    PassThrough pass_through(console, machine_read(options.format));

    const std::unique_ptr<detail::Report> report =
        detail::make_report(console, {.format = options.format,
                                      .one_at_a_time = threads == 1,
                                      .show_output = options.show_output,
                                      .slow_notice_after = settings.slow_notice_after,
                                      .report_time = options.report_time,
                                      .ensure_time = options.ensure_time,
                                      .fail_fast = options.fail_fast,
                                      .program = program,
                                      .properties = settings.report_properties});
    const auto started = std::chrono::steady_clock::now();
    // Must follow the shuffle, because the report is given the tests in the order they will start.
    // The clock is already running, so the elapsed time includes writing the start of the report.
    report->run_started({.tests = tests, .seed = seed});
    detail::run_scheduled(tests,
                          {.threads = threads,
                           .slow_notice_after = settings.slow_notice_after,
                           .uncaptured = options.capture ? nullptr : &pass_through,
                           .program = program,
                           .ensure_time = options.ensure_time},
                          *report);
    report->run_finished(selection.filtered_out, std::chrono::steady_clock::now() - started);
    // Failed tests alone decide this status; ignored ones leave it at 0.
    return report->any_failed() ? failure_status : 0;
}

}  // namespace

int run(std::span<const TestEntry> registry, std::span<const std::string> args, RunIo io,
        const RunEnvironment& environment, const RunSettings& settings) {
    if (!args.empty() && !foundation::is_valid_utf8(args.front())) {
        return refuse(io.err, "the program name is not valid UTF-8: \"" +
                                  foundation::decode_utf8_lossy(std::string(args.front())) + "\"");
    }
    // An empty span has no front and cannot be cut by one, so both lines treat that case apart and
    // the name falls back to "test".
    const std::string program = args.empty() ? "test" : args.front();
    const auto arguments = args.empty() ? args : args.subspan(1);
    for (std::size_t at = 0; at < arguments.size(); ++at) {
        if (!foundation::is_valid_utf8(arguments[at])) {
            // Numbered from one without the program name: for "prog", "a" and an ill-formed third
            // item, the message says argument 2.
            return refuse(io.err, "command-line argument " + std::to_string(at + 1) +
                                      " is not valid UTF-8: \"" +
                                      foundation::decode_utf8_lossy(std::string(arguments[at])) +
                                      "\"");
        }
    }
    // The suite's own mistake, whatever the command line asks for.
    if (auto problem = detail::report_properties_problem(settings.report_properties)) {
        return refuse(io.err, *problem);
    }
    auto parsed = detail::parse_options(arguments, environment);
    if (!parsed) {
        return refuse(io.err, parsed.error());
    }
    const detail::Options& options = parsed.value();
    // Answered before the log file is opened, so asking for help never truncates an existing log.
    if (options.help) {
        if (const std::error_code error = io.out.write(detail::help_text(program))) {
            return io_failure(io.err, error);
        }
        return 0;
    }

    // The order of declaration matters: locals are destroyed in reverse, so the console goes
    // first, then the sink it points to, then the descriptor that sink writes to.
    foundation::UniqueFd log_fd;
    std::optional<FdSink> log_sink;
    // Opening empties an existing file, also when the tests are only listed. O_CLOEXEC keeps the
    // descriptor from leaking into programs that a test executes.
    if (options.logfile) {
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg)
        log_fd.reset(
            ::open(options.logfile->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
        if (!log_fd.valid()) {
            // errno is saved before the message is built, since the calls made for that could
            // overwrite it.
            const std::error_code error(errno, std::system_category());
            return refuse(io.err, "io error when listing tests: " + *options.logfile + ": " +
                                      error.message());
        }
        log_sink.emplace(log_fd.get());
    }
    detail::Console console(io.out, io.err, log_sink ? &*log_sink : nullptr,
                            color_wanted(options, io.out));

    // The selection holds pointers to registry entries, so the registry must stay in place until
    // the run is over.
    const detail::Selection selection = detail::select_tests(registry, options);
    int status = 0;
    if (options.list) {
        detail::write_list(console, selection.tests);
    } else {
        status = run_selected(options, selection, console, program, settings);
    }
    // A write error overrides the tests' own result: a run in which every test passed still
    // returns 101 if its report could not be written.
    if (const std::error_code error = console.error()) {
        return io_failure(io.err, error);
    }
    return status;
}

// A variable set to the empty string counts as present here, as getenv returns null only for an
// unset one; unset variables leave their fields untouched.
RunEnvironment environment_from_process() {
    RunEnvironment environment;
    // Read once, before any worker thread exists.
    if (const char* value = std::getenv(test_threads_variable)) {  // NOLINT(concurrency-mt-unsafe)
        environment.test_threads = value;
    }
    if (const char* value = std::getenv(nocapture_variable)) {  // NOLINT(concurrency-mt-unsafe)
        environment.nocapture = value;
    }
    // Each name is paired with the address of its field in the local result, so the loop below
    // fills that result directly.
    const std::array times{std::pair{time_unit_variable, &environment.time_unit},
                           std::pair{time_integration_variable, &environment.time_integration},
                           std::pair{time_doc_variable, &environment.time_doc}};
    for (const auto& [name, setting] : times) {
        if (const char* value = std::getenv(name)) {  // NOLINT(concurrency-mt-unsafe)
            *setting = value;
        }
    }
    return environment;
}

}  // namespace testrun
