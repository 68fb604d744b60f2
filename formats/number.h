// SPDX-License-Identifier: MIT
// Conversion of one decimal or hexadecimal number from text, as the scanf conversion "%lf"
// reads it: optional sign, digits with an optional point and exponent, hexadecimal digits
// after "0x", inf and nan. Every decimal gives the double it names, correctly rounded. Both
// readers of the project's text files (data files and camera files) use it, so a number means
// the same in either. The C locale's rules hold whatever the caller's locale is.
//
// The text is taken as it stands: white space before the number is not skipped, and the
// conversion stops where the number ends ("1-2" gives 1 and stops before the "-").
#pragma once

#include <charconv>
#include <cstdint>
#include <system_error>

namespace rigcal::detail {

// strtod in the C locale, whatever locale the program has set: the decimal point is always
// '.'.
double strtod_c(const char* text, char** end);

namespace number_detail {

// The common case, digits with an optional point and exponent and at most 15 significant
// digits, in a fraction of the time of the general conversion: the digits form an exact
// integer m below 2^53 and the power of ten 10^e with |e| <= 22 is exact too, so the one
// division or multiplication m / 10^e rounds exactly as the decimal itself does. Returns null
// when the text is not of that form, leaving it to the general conversion.
inline const char* parse_short_decimal(const char* p, const char* end, double* value) {
    static constexpr double kPowersOfTen[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                                1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    std::uint64_t m = 0;
    int digits = 0;
    int decimals = 0;
    while (p < end && is_digit(*p)) {
        m = m * 10 + static_cast<unsigned>(*p++ - '0');
        ++digits;
    }
    if (p < end && *p == '.') {
        ++p;
        while (p < end && is_digit(*p)) {
            m = m * 10 + static_cast<unsigned>(*p++ - '0');
            ++digits;
            ++decimals;
        }
    }
    if (digits == 0 || digits > 15) return nullptr;
    int exponent = 0;
    if (p < end && (*p == 'e' || *p == 'E')) {
        const char* q = p + 1;
        const bool negative_exponent = q < end && *q == '-';
        if (q < end && (*q == '+' || *q == '-')) ++q;
        if (q < end && is_digit(*q)) {
            while (q < end && is_digit(*q) && exponent < 1000)
                exponent = exponent * 10 + (*q++ - '0');
            if (q < end && is_digit(*q)) return nullptr;
            if (negative_exponent) exponent = -exponent;
            p = q;
        }
        // An "e" without digits is not part of the number.
    }
    // A number that runs straight into letters or another point is left to the general
    // conversion, which knows what scanf would make of it.
    if (p < end && (*p == '.' || *p == 'x' || *p == 'X')) return nullptr;
    const int scale = exponent - decimals;
    const double mantissa = static_cast<double>(m);
    if (scale >= 0 && scale <= 22) {
        *value = mantissa * kPowersOfTen[scale];
    } else if (scale < 0 && scale >= -22) {
        *value = mantissa / kPowersOfTen[-scale];
    } else {
        return nullptr;
    }
    return p;
}

}  // namespace number_detail

// Converts the number that starts at start into *value and returns the end of it, or returns
// start, with *value unspecified, when no number starts there. The text from start to end must
// be followed by a NUL (*end == '\0'), start < end.
inline const char* parse_number(const char* start, const char* end, double* value) {
    const char* p = start;
    const bool negative = *p == '-';
    if (*p == '+' || *p == '-') ++p;
    if (p == end || *p == '+' || *p == '-') return start;
    if (end - p >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        // Hexadecimal: strtod reads it as scanf does; it stops at the NUL at the latest.
        char* stop = nullptr;
        *value = strtod_c(start, &stop);
        return stop;
    }
    if (const char* stop = number_detail::parse_short_decimal(p, end, value); stop != nullptr) {
        if (negative) *value = -*value;
        return stop;
    }
    const auto [stop, error] = std::from_chars(p, end, *value, std::chars_format::general);
    if (error == std::errc::invalid_argument) return start;
    if (error == std::errc::result_out_of_range) {
        // Overflow or underflow: take the value scanf would give (infinity, zero or a
        // denormal) from strtod.
        *value = strtod_c(start, nullptr);
        return stop;
    }
    if (negative) *value = -*value;
    return stop;
}

}  // namespace rigcal::detail
