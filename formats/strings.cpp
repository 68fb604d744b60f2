// SPDX-License-Identifier: MIT
#include "formats/strings.h"

#include "formats/number_text.h"

#include <cmath>

namespace rigcal::detail {

namespace {

const char kHex[] = "0123456789ABCDEF";

// The length of the well-formed UTF-8 sequence at the start of s, 0 when it is not one.
std::size_t sequence_length(std::string_view s) {
    const auto byte = [&s](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char b0 = byte(0);
    if (b0 < 0x80) return 1;
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        if (b0 == 0xE0) low = 0xA0;   // no overlong form
        if (b0 == 0xED) high = 0x9F;  // no surrogate
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        if (b0 == 0xF0) low = 0x90;   // no overlong form
        if (b0 == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    if (s.size() < length) return 0;
    if (byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    return length;
}

}  // namespace

void append_json_number(std::string& text, double value) {
    if (!std::isfinite(value)) {
        text += "null";
        return;
    }
    text += shortest_text(value);
}

void append_yaml_number(std::string& text, double value) {
    if (std::isnan(value)) {
        text += ".nan";
        return;
    }
    if (std::isinf(value)) {
        text += value > 0 ? ".inf" : "-.inf";
        return;
    }
    const std::string shortest = shortest_text(value);
    const std::string_view written(shortest);
    if (written.find('.') != std::string_view::npos) {
        text += written;
        return;
    }
    const std::size_t e = written.find('e');
    text += written.substr(0, e);
    text += ".0";
    if (e != std::string_view::npos) text += written.substr(e);
}

std::string valid_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        const std::size_t length = sequence_length(bytes);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            bytes.remove_prefix(1);
        } else {
            out += bytes.substr(0, length);
            bytes.remove_prefix(length);
        }
    }
    return out;
}

namespace {

// A control character as the prefix and its two hexadecimal digits, from digits.
void append_control(std::string& text, unsigned char u, const char* prefix,
                    const char* digits = kHex) {
    text += prefix;
    text += digits[u >> 4];
    text += digits[u & 15];
}

bool is_control(unsigned char u) {
    return u < 0x20 || u == 0x7F;
}

// A string in double quotes, valid UTF-8, with '"' and '\\' escaped by a backslash and every
// control character as the prefix and two hexadecimal digits.
void append_quoted(std::string& text, std::string_view value, const char* control_prefix) {
    text += '"';
    for (const char c : valid_utf8(value)) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            text += '\\';
            text += c;
        } else if (is_control(u)) {
            append_control(text, u, control_prefix);
        } else {
            text += c;
        }
    }
    text += '"';
}

}  // namespace

std::string escaped(std::string_view text) {
    std::string out;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (is_control(u)) {
            append_control(out, u, "\\x", "0123456789abcdef");
        } else {
            out += c;
        }
    }
    return out;
}

void append_json_string(std::string& text, std::string_view value) {
    append_quoted(text, value, "\\u00");
}

void append_yaml_string(std::string& text, std::string_view value) {
    append_quoted(text, value, "\\x");
}

}  // namespace rigcal::detail
