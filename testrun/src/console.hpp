#pragma once

#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <string_view>
#include <system_error>

#include "testrun/sink.hpp"

namespace testrun::detail {

enum class Color : std::uint8_t { none, green, red, yellow };

struct Piece {
    std::string_view text;
    Color color = Color::none;
};

// The report's destination: standard output, plus the log file when there is one. Colour goes
// to standard output only. The first failed write is kept and every later write skipped, so a
// report that cannot be written ends the run with that error instead of half a report.
// Thread-safe: tests that run without capture write through it from their own threads.
class Console {
  public:
    Console(Sink& out, Sink& err, Sink* log, bool color) noexcept
        : out_(out), err_(err), log_(log), color_(color) {}

    // Writes the pieces as one unit, so concurrent writers never interleave within it.
    void write(std::initializer_list<Piece> pieces);
    void write(std::string_view text) { write({Piece{text}}); }

    // A test's own uncaptured output. It is not part of the report: it goes to standard output
    // or standard error only, and a failure to write it is the test's business.
    void pass_out(std::string_view text);
    void pass_err(std::string_view text);

    std::error_code error() const;

  private:
    Sink& out_;
    Sink& err_;
    Sink* log_;
    bool color_;
    mutable std::mutex mutex_;
    std::error_code error_;
};

}  // namespace testrun::detail
