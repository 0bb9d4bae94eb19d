#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace terrakiln {

// A failure that a library step hands up to the command line, which turns it into a message and
// an exit status.
struct Error {
    // What the failure means for a bake, where that changes its words or its exit status. Steps
    // say only what went wrong; the bake's phases give the cause.
    enum class Cause {
        kFailed,
        // Pre-flight refused the input before anything was written; the message is said whole.
        kRefused,
        // The inputs cannot be read at all (their directory is unusable): refused as pre-flight
        // refuses, before anything was written, with the one error the message gives.
        kUnusable,
        kWriteFailed,
        // The inputs are no longer the bytes that were checked and hashed: no sidecar may vouch
        // for them.
        kInputsChanged,
        // A signal asked the bake to stop; the process ends by it once the output is cleaned up.
        kInterrupted,
    };
    std::string message;
    Cause cause = Cause::kFailed;
};

// The value of a step that can fail, or the reason it failed.
template <class T>
class [[nodiscard]] Result {
  public:
    Result(T value) : state_(std::move(value)) {}      // NOLINT(google-explicit-constructor)
    Result(Error error) : state_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

    bool ok() const { return std::holds_alternative<T>(state_); }
    explicit operator bool() const { return ok(); }
    T& value() & { return std::get<T>(state_); }
    const T& value() const& { return std::get<T>(state_); }
    T&& value() && { return std::get<T>(std::move(state_)); }
    const Error& error() const { return std::get<Error>(state_); }

  private:
    std::variant<T, Error> state_;
};

// The outcome of a step that yields nothing but can fail.
class [[nodiscard]] Status {
  public:
    Status() = default;
    Status(Error error) : error_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

    bool ok() const { return !error_.has_value(); }
    explicit operator bool() const { return ok(); }
    const Error& error() const { return *error_; }

  private:
    std::optional<Error> error_;
};

}  // namespace terrakiln
