/*
 * Parses one JSON text by recursive descent into a tree of Value. A single cursor, at_, only moves
 * forward: the code for a value consumes what it recognizes and leaves the cursor just behind it,
 * where the caller goes on. The first departure from the grammar throws Refused with the byte
 * position, which unwinds the whole recursion, and parse turns that into an empty result and an
 * optional message. No partial tree gets out.
 */
#include "testrun/tests/json_reader.hpp"

#include <charconv>
#include <cstdint>
#include <stdexcept>

#include "foundation/utf8_lossy.hpp"

namespace testrun::testing::json {
namespace {

class Refused : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class Reader {
  public:
    explicit Reader(std::string_view text) : text_(text) {}

    Value document() {
        skip_space();
        Value value = read_value(0);
        skip_space();
        if (at_ != text_.size()) {
            refuse("text after the value");
        }
        return value;
    }

  private:
    [[noreturn]] void refuse(const std::string& why) const {
        throw Refused(why + " at byte " + std::to_string(at_));
    }

    // Yields NUL at the end of the text, so callers can test the next character without a bounds
    // check. A NUL byte inside the text looks the same, so expect also compares the position.
    char peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }

    void expect(char c) {
        if (peek() != c || at_ >= text_.size()) {
            refuse(std::string("expected '") + c + "'");
        }
        ++at_;
    }

    void skip_space() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' ||
                                      text_[at_] == '\n' || text_[at_] == '\r')) {
            ++at_;
        }
    }

    void literal(std::string_view word) {
        if (text_.substr(at_, word.size()) != word) {
            refuse("unknown literal");
        }
        at_ += word.size();
    }

    Value read_value(int depth) {
        // The outermost value has depth 0 and each array or object adds one, so 65 nested levels
        // are read and the 66th is refused. This bounds the recursion, and with it the stack, on
        // input such as a long run of '['.
        if (depth > 64) {
            refuse("nested too deep");
        }
        switch (peek()) {
            case '{':
                return read_object(depth);
            case '[':
                return read_array(depth);
            case '"':
                return Value{read_string()};
            case 't':
                literal("true");
                return Value{true};
            case 'f':
                literal("false");
                return Value{false};
            case 'n':
                literal("null");
                return Value{nullptr};
            // Everything else lands here, the end of the text included; read_number refuses
            // whatever does not start like a number.
            default:
                return Value{read_number()};
        }
    }

    Value read_object(int depth) {
        expect('{');
        auto object = std::make_shared<Object>();
        skip_space();
        // An empty object ends here. Past this point a key is required, so {"a":1,} is refused
        // when read_string finds '}' in place of a quote.
        if (peek() == '}') {
            ++at_;
            return Value{object};
        }
        while (true) {
            skip_space();
            std::string key = read_string();
            skip_space();
            expect(':');
            skip_space();
            // For a key already present emplace keeps the first entry and returns false, so a
            // repeated key is refused and no value is dropped silently.
            if (!object->emplace(std::move(key), read_value(depth + 1)).second) {
                refuse("duplicate key");
            }
            skip_space();
            if (peek() == ',') {
                ++at_;
                continue;
            }
            expect('}');
            return Value{object};
        }
    }

    Value read_array(int depth) {
        expect('[');
        auto array = std::make_shared<Array>();
        skip_space();
        if (peek() == ']') {
            ++at_;
            return Value{array};
        }
        while (true) {
            skip_space();
            array->push_back(read_value(depth + 1));
            skip_space();
            if (peek() == ',') {
                ++at_;
                continue;
            }
            expect(']');
            return Value{array};
        }
    }

    double read_number() {
        const std::size_t start = at_;
        if (peek() == '-') {
            ++at_;
        }
        // A leading 0 is the entire integer part. For 01 this returns 0 with the cursor on the 1,
        // which the caller refuses: document as trailing text, read_array as a missing ']'.
        if (peek() == '0') {
            ++at_;
        } else if (peek() >= '1' && peek() <= '9') {
            digits();
        } else {
            refuse("not a value");
        }
        if (peek() == '.') {
            ++at_;
            if (digits() == 0) {
                refuse("no digits after the point");
            }
        }
        if (peek() == 'e' || peek() == 'E') {
            ++at_;
            if (peek() == '+' || peek() == '-') {
                ++at_;
            }
            if (digits() == 0) {
                refuse("no digits in the exponent");
            }
        }
        const std::string number(text_.substr(start, at_ - start));
        // The checks above keep out forms that std::stod would accept by itself, such as
        // hexadecimal, infinity or leading white space. A number beyond the range of double, such
        // as 1e999, makes it throw std::out_of_range, which parse catches.
        return std::stod(number);
    }

    std::size_t digits() {
        std::size_t count = 0;
        while (peek() >= '0' && peek() <= '9' && at_ < text_.size()) {
            ++at_;
            ++count;
        }
        return count;
    }

    std::uint32_t hex4() {
        if (at_ + 4 > text_.size()) {
            refuse("short \\u escape");
        }
        std::uint32_t value = 0;
        const auto [end, error] =
            std::from_chars(text_.data() + at_, text_.data() + at_ + 4, value, 16);
        // std::from_chars stops without an error at the first character that is no hex digit, so
        // the end has to be compared too: 12G4 would otherwise pass as 0x12.
        if (error != std::errc{} || end != text_.data() + at_ + 4) {
            refuse("bad \\u escape");
        }
        at_ += 4;
        return value;
    }

    // The first byte carries the length and the top bits, each further byte six more bits. U+00E9
    // becomes 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
    static void append_utf8(std::string& out, std::uint32_t code) {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6U));
            out += static_cast<char>(0x80 | (code & 0x3FU));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12U));
            out += static_cast<char>(0x80 | ((code >> 6U) & 0x3FU));
            out += static_cast<char>(0x80 | (code & 0x3FU));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18U));
            out += static_cast<char>(0x80 | ((code >> 12U) & 0x3FU));
            out += static_cast<char>(0x80 | ((code >> 6U) & 0x3FU));
            out += static_cast<char>(0x80 | (code & 0x3FU));
        }
    }

    std::string read_string() {
        expect('"');
        std::string out;
        const std::size_t start = at_;
        while (true) {
            if (at_ >= text_.size()) {
                refuse("unterminated string");
            }
            const char c = text_[at_];
            if (c == '"') {
                ++at_;
                break;
            }
            // Where char is signed, bytes from 0x80 up are negative; without the cast all
            // non-ASCII text would be refused here.
            if (static_cast<unsigned char>(c) < 0x20) {
                refuse("raw control character in a string");
            }
            if (c != '\\') {
                out += c;
                ++at_;
                continue;
            }
            ++at_;
            const char escape = peek();
            ++at_;
            switch (escape) {
                case '"':
                case '\\':
                case '/':
                    out += escape;
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    std::uint32_t code = hex4();
                    if (code >= 0xDC00 && code <= 0xDFFF) {
                        refuse("lone low surrogate");
                    }
                    if (code >= 0xD800 && code <= 0xDBFF) {
                        if (text_.substr(at_, 2) != "\\u") {
                            refuse("lone high surrogate");
                        }
                        at_ += 2;
                        const std::uint32_t low = hex4();
                        if (low < 0xDC00 || low > 0xDFFF) {
                            refuse("bad surrogate pair");
                        }
                        code = 0x10000 + ((code - 0xD800) << 10U) + (low - 0xDC00);
                    }
                    append_utf8(out, code);
                    break;
                }
                default:
                    refuse("unknown escape");
            }
        }
        if (!foundation::is_valid_utf8(text_.substr(start, at_ - start))) {
            refuse("ill-formed UTF-8 in a string");
        }
        return out;
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

}  // namespace

std::optional<Value> parse(std::string_view text, std::string* error) {
    try {
        return Reader(text).document();
    } catch (const Refused& refused) {
        if (error != nullptr) {
            *error = refused.what();
        }
        return std::nullopt;
    } catch (const std::out_of_range&) {
        // std::out_of_range is a std::logic_error, not a std::runtime_error, so it needs a handler
        // of its own next to the one for Refused.
        if (error != nullptr) {
            *error = "number out of range";
        }
        return std::nullopt;
    }
}

}  // namespace testrun::testing::json
