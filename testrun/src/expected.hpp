#pragma once

#include <string>
#include <utility>
#include <variant>

namespace testrun::detail {

// Why a step was refused; turned into an "error: ..." line at the top.
struct Error {
    std::string message;
};

// A value or the reason there is none.
template <typename T>
class Expected {
  public:
    Expected(T value) : state_(std::in_place_index<0>, std::move(value)) {}      // NOLINT
    Expected(Error error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

    bool has_value() const noexcept { return state_.index() == 0; }
    explicit operator bool() const noexcept { return has_value(); }
    T& value() { return std::get<0>(state_); }
    const T& value() const { return std::get<0>(state_); }
    const std::string& error() const { return std::get<1>(state_).message; }

  private:
    std::variant<T, Error> state_;
};

}  // namespace testrun::detail
