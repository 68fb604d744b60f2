// SPDX-License-Identifier: MIT
#include "formats/remap_yaml.h"

#include <charconv>
#include <cmath>
#include <vector>

#include "rigcal/types.h"

namespace rigcal::detail {

namespace {

// The counts in the header come from rows and cols, the numbers from values alone, so the caller
// must pass rows * cols values, row by row.
void append_matrix(std::string& out, const char* name, const std::vector<float>& values, int rows,
                   int cols) {
    out += name;
    out += ": !!opencv-matrix\n   rows: " + std::to_string(rows) +
           "\n   cols: " + std::to_string(cols) + "\n   dt: f\n   data: [";
    char text[32];
    for (std::size_t k = 0; k < values.size(); ++k) {
        // OpenCV's pixel centres are at whole numbers, rigcal's at halves.
        const float v = std::isnan(values[k]) ? -1.0f : values[k] - 0.5f;
        // to_chars writes no NUL, so the append below takes the characters up to r.ptr.
        const std::to_chars_result r = std::to_chars(text, text + sizeof text, v);
        // Breaks the line before k = 8, 16 and so on.
        out += k % 8 == 0 ? (k == 0 ? " " : ",\n       ") : ", ";
        out.append(text, r.ptr);
    }
    out += " ]\n";
}

}  // namespace

std::string remap_yaml(const undistortion_map& m) {
    std::string out = "%YAML:1.0\n---\n";
    // Reserves about 12 characters a value for two matrices; a longer text still grows.
    out.reserve(out.size() + 24 * m.column.size());
    append_matrix(out, "map_x", m.column, m.height, m.width);
    append_matrix(out, "map_y", m.row, m.height, m.width);
    return out;
}

}  // namespace rigcal::detail
