// SPDX-License-Identifier: MIT
#include "support/report_compare.h"

#include <cmath>
#include <cstdlib>
#include <regex>
#include <sstream>

namespace {

// A decimal number as the report prints it: fixed point or exponent form.
const std::regex kNumber(R"([-+]?[0-9]+\.([0-9]+)(e[-+][0-9]+)?)");

// Compares two printed reports, exactly in their text and with a tolerance in their numbers. Each
// report is split into numbers with a decimal point and the text between them; both lists are then
// checked pair by pair, and the first difference is returned as a message. An empty message means
// the reports agree. Integers without a point belong to the text, so they must match exactly.
struct split_text {
    std::vector<std::string> text;  // the text around the numbers, one more than numbers
    std::vector<std::string> numbers;
};

split_text split(const std::string& s) {
    split_text parts;
    auto begin = std::sregex_iterator(s.begin(), s.end(), kNumber);
    std::size_t last = 0;
    for (auto it = begin; it != std::sregex_iterator(); ++it) {
        // Empty when a number starts the report or directly follows another, which keeps text one
        // longer than numbers.
        parts.text.push_back(s.substr(last, it->position() - last));
        parts.numbers.push_back(it->str());
        last = it->position() + it->length();
    }
    parts.text.push_back(s.substr(last));
    return parts;
}

// One unit of the last printed digit of a number.
double last_digit_unit(const std::string& number) {
    std::smatch m;
    std::regex_match(number, m, kNumber);
    const int decimals = static_cast<int>(m[1].length());
    // Skips the "e". For 1.25e-03 there are 2 decimals and exponent -3, so the unit is 1e-5.
    const int exponent = m[2].matched ? std::atoi(m[2].str().c_str() + 1) : 0;
    return std::pow(10.0, exponent - decimals);
}

}  // namespace

std::string compare_report(const std::string& expected, const std::string& actual,
                           double relative) {
    const split_text want = split(expected), got = split(actual);
    if (want.numbers.size() != got.numbers.size())
        return "different texts:\n--- expected\n" + expected + "--- actual\n" + actual;
    for (std::size_t k = 0; k < want.text.size(); ++k) {
        if (want.text[k] != got.text[k])
            return "text differs before number " + std::to_string(k) + ": expected \"" +
                   want.text[k] + "\", got \"" + got.text[k] + "\"";
    }
    for (std::size_t k = 0; k < want.numbers.size(); ++k) {
        const double a = std::strtod(want.numbers[k].c_str(), nullptr);
        const double b = std::strtod(got.numbers[k].c_str(), nullptr);
        // The slight widening lets a difference of exactly one unit pass despite binary rounding:
        // with relative 0, 1.25 accepts 1.26 but not 1.27. The relative part scales with the
        // expected value.
        const double tolerance =
            std::fmax(last_digit_unit(want.numbers[k]) * 1.000001, relative * std::fabs(a));
        // Negated so that a NaN difference, as from two infinities, counts as differing.
        if (!(std::fabs(a - b) <= tolerance))
            return "number " + std::to_string(k) + " differs: expected " + want.numbers[k] +
                   ", got " + got.numbers[k];
    }
    return "";
}

std::vector<double> numbers(const std::string& text) {
    std::istringstream in(text);
    std::vector<double> values;
    double v;
    // Stops at the first word that is not a number, keeping the values before it.
    while (in >> v)
        values.push_back(v);
    return values;
}
