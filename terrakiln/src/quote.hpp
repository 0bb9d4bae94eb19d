#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace terrakiln {

// `text` in single quotes for a message on a terminal: a control byte (C0, DEL, a C1 control
// written in UTF-8), a byte that is not part of well-formed UTF-8, a quote and a backslash are
// written as escapes (\xNN, \', \\), so nothing a user typed can move the cursor, recolour the
// terminal or hide part of the message. Printable text, UTF-8 letters included, reads as typed.
std::string quote_text(std::string_view text);
inline std::string quote_text(const std::string& text) {
    return quote_text(std::string_view(text));
}
inline std::string quote_text(const char* text) {
    return quote_text(std::string_view(text));
}
std::string quote_text(const std::filesystem::path& path);

// Text read from a file, named in a message: quoted as quote_text does, whole up to 120 bytes;
// of longer text its first 120 bytes, quoted, and its length, so that a line of megabytes is
// never written out.
std::string quote_start(std::string_view text);

}  // namespace terrakiln
