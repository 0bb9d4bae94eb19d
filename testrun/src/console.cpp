/*
 * Builds each report write in two versions, coloured for standard output and plain for the log,
 * and sends both under one mutex, which the tests' own output shares.
 */
#include "testrun/src/console.hpp"

#include <string>

namespace testrun::detail {
namespace {

std::string_view start_code(Color color) {
    switch (color) {
        case Color::green:
            return "\x1b[32m";
        case Color::red:
            return "\x1b[31m";
        case Color::yellow:
            return "\x1b[33m";
        case Color::none:
            break;
    }
    return {};
}

constexpr std::string_view reset_code = "\x1b[0m";

}  // namespace

void Console::write(std::initializer_list<Piece> pieces) {
    std::string plain;
    std::string colored;
    for (const Piece& piece : pieces) {
        // With colour on, a green "ok" adds "ok" here and "\x1b[32mok\x1b[0m" to the other string.
        plain.append(piece.text);
        if (color_ && piece.color != Color::none) {
            colored.append(start_code(piece.color)).append(piece.text).append(reset_code);
        } else {
            colored.append(piece.text);
        }
    }
    // Formatting needs no lock; holding it across both sinks keeps their order the same.
    const std::lock_guard lock(mutex_);
    if (error_) {
        return;
    }
    error_ = out_.write(colored);
    // The log is skipped when standard output has just failed, so error_ keeps the first failure.
    if (!error_ && log_ != nullptr) {
        error_ = log_->write(plain);
    }
}

void Console::pass_out(std::string_view text) {
    const std::lock_guard lock(mutex_);
    // The result is dropped so that error_ stays unset and later report writes continue.
    static_cast<void>(out_.write(text));
}

void Console::pass_err(std::string_view text) {
    const std::lock_guard lock(mutex_);
    static_cast<void>(err_.write(text));
}

std::error_code Console::error() const {
    const std::lock_guard lock(mutex_);
    return error_;
}

}  // namespace testrun::detail
