// SPDX-License-Identifier: MIT
// Text of the kind printf writes, written the same under every locale: numbers always with a
// decimal point, whatever setlocale a program of the library's users has called.
//
// format() takes printf's own format strings, so that every format the tool prints is written
// once, where it is used, and the compiler checks its arguments. It handles the conversions
// that the tool's texts use: d i u (with the lengths l, ll, z), c, s, f e g (with l), and %%,
// with the flags '-' and '0', a width and a precision (either may be '*'). Floating-point
// conversions go through std::to_chars, whose fixed, scientific and general forms with a
// precision are defined as printf's in the C locale, digit for digit.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>
#include <string_view>

namespace rigcal::detail {

[[gnu::format(printf, 1, 2)]] std::string format(const char* format, ...);
std::string format_args(const char* format, std::va_list args);

// Appends the formatted text to text.
[[gnu::format(printf, 2, 3)]] void append(std::string& text, const char* format, ...);

// Writes the formatted text to out. Whether it arrived is for the caller to check on the
// stream.
[[gnu::format(printf, 2, 3)]] void print(std::FILE* out, const char* format, ...);

// Writes a text to out as it is, as print does.
void write_text(std::FILE* out, std::string_view text);

}  // namespace rigcal::detail
