// SPDX-License-Identifier: MIT
// Pieces of the JSON and YAML texts: numbers in the shortest text that reads back to the same
// double, independent of the locale, and strings as valid UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace rigcal::detail {

// The shortest text that reads back to value (std::to_chars), appended to text. A value that
// is not finite, which JSON cannot hold, is written as null.
void append_json_number(std::string& text, double value);

// As append_json_number, but always with a point in the mantissa ("640.0", "1.0e-05"), so that
// a YAML 1.1 reader takes it for a float and not for an integer or a string; ".nan", ".inf"
// and "-.inf" for the values that are not finite.
void append_yaml_number(std::string& text, double value);

// The bytes with every sequence that is not well-formed UTF-8 (a stray continuation byte, a
// truncated or overlong sequence, a surrogate, a code point above U+10FFFF) replaced, byte by
// byte, by U+FFFD.
std::string valid_utf8(std::string_view bytes);

// Text from a file as a message or the report echoes it: each control character (below 0x20,
// and 0x7f) written as \xhh, so that a name or key cannot move the cursor or colour the
// terminal it is printed on.
std::string escaped(std::string_view text);

// A JSON string literal of the text (made valid UTF-8 first): quotes and backslashes escaped,
// control characters (below U+0020, and U+007F) as \u00XX, every other character as it is.
void append_json_string(std::string& text, std::string_view value);

// A YAML double-quoted scalar of the text (made valid UTF-8 first), with control characters
// as \xXX.
void append_yaml_string(std::string& text, std::string_view value);

}  // namespace rigcal::detail
