// SPDX-License-Identifier: MIT
#include "formats/text.h"

#include <charconv>
#include <cstring>
#include <limits>

namespace rigcal::detail {

namespace {

// Expands printf-style format strings into a std::string without consulting the locale, since
// numbers are written by std::to_chars. format_into walks the format once: literal runs are
// copied, and each '%' is parsed into a fresh conversion that pad and the put_ helpers then carry
// out. Arguments are read strictly left to right, a '*' width first, then a '*' precision, then
// the value, so the parsing steps cannot be reordered. The variadic functions differ only in where
// the text goes: a new string, the end of an existing one, or a stream.
struct conversion {
    bool left = false;  // '-': pad on the right
    bool zero = false;  // '0': pad numbers with zeros after their sign
    int width = 0;
    int precision = -1;  // none given
    int length = 0;      // 0, 'l' once or twice (1, 2), 'z' (3)
    char type = 0;
};

// The width is a minimum: longer text goes in whole and is not cut. c.left is tested before
// c.zero, so '-' wins when both flags are given. With the zero flag and width 7, "-1.5" becomes
// "-0001.5".
void pad(std::string& out, const char* text, std::size_t size, const conversion& c, bool numeric) {
    const std::size_t width = c.width > 0 ? static_cast<std::size_t>(c.width) : 0;
    if (size >= width) {
        out.append(text, size);
        return;
    }
    const std::size_t fill = width - size;
    if (c.left) {
        out.append(text, size);
        out.append(fill, ' ');
    } else if (c.zero && numeric) {
        // Zeros go between the sign and the digits, and not into "inf" or "nan".
        const bool sign = size > 0 && (text[0] == '-' || text[0] == '+');
        // Numeric text holds at least one character after its sign, so this index stays inside it.
        // With width 6 and the zero flag, "-inf" fails the digit test and gets two spaces in
        // front.
        const char first = text[sign ? 1 : 0];
        if (first < '0' || first > '9') {
            out.append(fill, ' ');
            out.append(text, size);
            return;
        }
        out.append(text, sign ? 1 : 0);
        out.append(fill, '0');
        out.append(text + (sign ? 1 : 0), size - (sign ? 1 : 0));
    } else {
        out.append(fill, ' ');
        out.append(text, size);
    }
}

void put_double(std::string& out, double value, const conversion& c) {
    const int precision = c.precision < 0 ? 6 : c.precision;
    const std::chars_format form = c.type == 'f'   ? std::chars_format::fixed
                                   : c.type == 'e' ? std::chars_format::scientific
                                                   : std::chars_format::general;
    // A fixed form holds up to 309 digits before the point.
    std::string buffer(static_cast<std::size_t>(precision) + 400, '\0');
    // to_chars writes no terminating null, so the length comes from r.ptr. The buffer suffices for
    // the longest case: a sign, 309 digits, the point and the decimals take precision + 311
    // characters.
    const std::to_chars_result r =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, form, precision);
    pad(out, buffer.data(), static_cast<std::size_t>(r.ptr - buffer.data()), c, true);
}

template <class Integer>
void put_integer(std::string& out, Integer value, const conversion& c) {
    // The longest 64-bit value takes 20 characters, sign included.
    char buffer[32];
    const std::to_chars_result r = std::to_chars(buffer, buffer + sizeof buffer, value);
    pad(out, buffer, static_cast<std::size_t>(r.ptr - buffer), c, true);
}

void format_into(std::string& out, const char* f, std::va_list args) {
    while (*f != '\0') {
        if (*f != '%') {
            const char* next = std::strchr(f, '%');
            const std::size_t run = next ? static_cast<std::size_t>(next - f) : std::strlen(f);
            out.append(f, run);
            f += run;
            continue;
        }
        ++f;
        if (*f == '%') {
            out += '%';
            ++f;
            continue;
        }
        conversion c;
        // Flags may come in any order. A zero met here is a flag, so the width starts at the first
        // other digit: in "%08.3f" the 0 sets c.zero and the 8 becomes the width.
        for (;; ++f) {
            if (*f == '-') {
                c.left = true;
            } else if (*f == '0') {
                c.zero = true;
            } else if (*f != '+' && *f != ' ' && *f != '#') {
                break;
            }
        }
        if (*f == '*') {
            c.width = va_arg(args, int);
            // As in printf, a negative '*' width means the '-' flag with the width's absolute
            // value.
            if (c.width < 0) {
                c.left = true;
                c.width = -c.width;
            }
            ++f;
        } else {
            while (*f >= '0' && *f <= '9')
                c.width = c.width * 10 + (*f++ - '0');
        }
        if (*f == '.') {
            ++f;
            c.precision = 0;
            if (*f == '*') {
                // A negative '*' precision counts as none given: put_double then takes 6, and %s
                // keeps the whole string.
                c.precision = va_arg(args, int);
                ++f;
            } else {
                while (*f >= '0' && *f <= '9')
                    c.precision = c.precision * 10 + (*f++ - '0');
            }
        }
        // 'h' leaves the length alone because a short reaches a variadic function promoted to int.
        // "ll" counts up to 2, and 'z' sets 3 outright.
        for (; *f == 'l' || *f == 'z' || *f == 'h'; ++f)
            c.length = *f == 'z' ? 3 : *f == 'l' ? c.length + 1 : c.length;
        c.type = *f;
        // The format ended inside a conversion. Stopping here keeps f from stepping past the
        // terminating null.
        if (c.type == '\0') break;
        ++f;
        switch (c.type) {
            case 'd':
            case 'i':
                if (c.length == 3) {
                    put_integer(out, va_arg(args, std::ptrdiff_t), c);
                } else if (c.length >= 1) {
                    // Only the chosen branch is evaluated, so exactly one argument is read, with
                    // its own type. The result has the common type long long either way.
                    put_integer(out, c.length == 1 ? va_arg(args, long) : va_arg(args, long long),
                                c);
                } else {
                    put_integer(out, va_arg(args, int), c);
                }
                break;
            case 'u':
                if (c.length == 3) {
                    put_integer(out, va_arg(args, std::size_t), c);
                } else if (c.length >= 1) {
                    put_integer(out,
                                c.length == 1 ? va_arg(args, unsigned long)
                                              : va_arg(args, unsigned long long),
                                c);
                } else {
                    put_integer(out, va_arg(args, unsigned), c);
                }
                break;
            case 'c': {
                const char ch = static_cast<char>(va_arg(args, int));
                pad(out, &ch, 1, c, false);
                break;
            }
            case 's': {
                const char* s = va_arg(args, const char*);
                if (s == nullptr) s = "(null)";
                // strlen runs before the precision is applied, so the string must be
                // null-terminated even when only a part of it is wanted.
                std::size_t size = std::strlen(s);
                if (c.precision >= 0 && static_cast<std::size_t>(c.precision) < size)
                    size = static_cast<std::size_t>(c.precision);
                pad(out, s, size, c, false);
                break;
            }
            case 'f':
            case 'e':
            case 'g':
                put_double(out, va_arg(args, double), c);
                break;
            default:
                // Not a conversion of the tool's texts: kept as written.
                out += '%';
                out += c.type;
                break;
        }
    }
}

}  // namespace

// The caller still owns args and must call va_end on it. After this call the list has been read
// from and cannot be used for a second pass.
std::string format_args(const char* f, std::va_list args) {
    std::string out;
    format_into(out, f, args);
    return out;
}

std::string format(const char* f, ...) {
    std::va_list args;
    va_start(args, f);
    std::string out = format_args(f, args);
    va_end(args);
    return out;
}

// The text grows while the format is being worked through, so a %s argument must not point into
// the same string: a reallocation would leave it dangling.
void append(std::string& text, const char* f, ...) {
    std::va_list args;
    va_start(args, f);
    format_into(text, f, args);
    va_end(args);
}

void print(std::FILE* out, const char* f, ...) {
    std::va_list args;
    va_start(args, f);
    const std::string text = format_args(f, args);
    va_end(args);
    std::fwrite(text.data(), 1, text.size(), out);
}

void write_text(std::FILE* out, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), out);
}

}  // namespace rigcal::detail
