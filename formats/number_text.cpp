// SPDX-License-Identifier: MIT
#include "formats/number_text.h"

#include <charconv>

namespace rigcal::detail {

int shortest_text(double value, char (&text)[kShortestTextSize]) {
    // Without a format, to_chars gives the shortest text that round-trips; the buffer holds
    // every such text of a double, so the result is never an error.
    const std::to_chars_result r = std::to_chars(text, text + kShortestTextSize - 1, value);
    *r.ptr = '\0';
    return static_cast<int>(r.ptr - text);
}

std::string shortest_text(double value) {
    char text[kShortestTextSize];
    return std::string(text, static_cast<std::size_t>(shortest_text(value, text)));
}

}  // namespace rigcal::detail
