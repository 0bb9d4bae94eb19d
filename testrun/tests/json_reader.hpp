#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// A strict reader of one JSON text (RFC 8259), for checking the runner's JSON report the way a
// consumer reads it. Anything the grammar does not allow is refused: raw control characters in
// strings, ill-formed UTF-8, lone surrogates, leading zeros, trailing text.
namespace testrun::testing::json {

struct Value;
using Object = std::map<std::string, Value>;
using Array = std::vector<Value>;

struct Value {
    // null, boolean, number, string, array, object
    std::variant<std::nullptr_t, bool, double, std::string, std::shared_ptr<Array>,
                 std::shared_ptr<Object>>
        data;

    bool is_object() const { return std::holds_alternative<std::shared_ptr<Object>>(data); }
    const Object& object() const { return *std::get<std::shared_ptr<Object>>(data); }
    const std::string& string() const { return std::get<std::string>(data); }
    double number() const { return std::get<double>(data); }
    bool boolean() const { return std::get<bool>(data); }
};

// The value, or nothing when `text` is not exactly one well-formed JSON value; `error` then
// says where the reading stopped.
std::optional<Value> parse(std::string_view text, std::string* error = nullptr);

}  // namespace testrun::testing::json
