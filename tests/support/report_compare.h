// SPDX-License-Identifier: MIT
// Compares a report or dump with its expected text: the text exactly, and each printed
// decimal number to within one unit of its last printed digit. The last digit of a number can
// differ between machines whose mathematical library rounds sin, atan2 or pow differently in
// the last bit; everything else must be the same byte for byte.
#pragma once

#include <string>
#include <vector>

// Empty when actual matches expected; otherwise a description of the first difference. A
// relative tolerance above 0 also accepts each number within that fraction of its expected
// value: for the results of a fit that ends at the rounding floor of its sum of squares, whose
// last digits depend on the rounding of the arithmetic.
std::string compare_report(const std::string& expected, const std::string& actual,
                           double relative = 0);

// The numbers of a text (a dump, a data file), in order.
std::vector<double> numbers(const std::string& text);
