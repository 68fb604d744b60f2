// SPDX-License-Identifier: MIT
// Numbers as text that reads back to the same double.
#pragma once

#include <string>

namespace rigcal::detail {

// Room for the longest text shortest_text writes, its terminating NUL included
// ("-2.2250738585072014e-308" has 24 characters).
inline constexpr int kShortestTextSize = 32;

// Writes value in the shortest form that strtod reads back to exactly the same double (fixed
// or scientific notation, whichever is shorter; "-0" for negative zero, "nan", "inf" and
// "-inf" for the values that are not finite), independent of the locale, and returns its
// length.
int shortest_text(double value, char (&text)[kShortestTextSize]);

// The same text as a string: the one writer of a double's shortest text.
std::string shortest_text(double value);

}  // namespace rigcal::detail
