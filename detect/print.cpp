// SPDX-License-Identifier: MIT
// The boards for printing: as an image, each pixel the share of white over its area, and as an
// SVG picture at true size.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "detect/boards.h"
#include "formats/number_text.h"

namespace rigcal {

namespace {

// The largest image of a board [pixels a side].
constexpr double kLargestSide = 20000;

// The length that shortest_text returns bounds the string, so the buffer needs no terminating NUL.
std::string number(double value) {
    char text[detail::kShortestTextSize];
    return std::string(text, static_cast<std::size_t>(detail::shortest_text(value, text)));
}

}  // namespace

// Callers count boards from 0, while the messages and the caption count from 1. A k outside the
// target makes at() throw std::out_of_range, not rigcal's error.
grey_image board_image(const charuco_target& t, int k, double pixels_per_mm) {
    const charuco_board& b = t.boards.at(static_cast<std::size_t>(k));
    const double margin = board_margin(b);
    const double width_mm = b.columns * b.square + 2 * margin;
    const double height_mm = b.rows * b.square + 2 * margin;
    // Written as a negation so that a NaN resolution is refused too. The check has to come before
    // the sizes are converted to int and the buffer is allocated.
    if (!(pixels_per_mm > 0) || width_mm * pixels_per_mm > kLargestSide ||
        height_mm * pixels_per_mm > kLargestSide)
        throw error(error_code::invalid_input, "board " + std::to_string(k + 1) +
                                                   " would be larger than " + number(kLargestSide) +
                                                   " pixels a side at that resolution\n");
    grey_image image;
    // A side that rounds to nothing still gets one pixel, so the image is never empty.
    image.width = std::max(1, static_cast<int>(std::lround(width_mm * pixels_per_mm)));
    image.height = std::max(1, static_cast<int>(std::lround(height_mm * pixels_per_mm)));
    // The black area of every pixel, added rectangle by rectangle (they do not overlap).
    std::vector<float> black(static_cast<std::size_t>(image.width) *
                             static_cast<std::size_t>(image.height));
    // The scales come from the rounded size, not from pixels_per_mm, so that the board fills the
    // image exactly: 100.04 mm at 5 pixels a mm give 500 pixels and a scale of about 4.998.
    const double sx = image.width / width_mm, sy = image.height / height_mm;
    for (const detail::rectangle& r : detail::black_rectangles(t, k)) {
        const double x0 = (r.u0 + margin) * sx, x1 = (r.u1 + margin) * sx;
        const double y0 = (r.v0 + margin) * sy, y1 = (r.v1 + margin) * sy;
        // The pixels the rectangle touches, partly covered ones included, from i0 up to but not
        // including i1. The bounds keep a coordinate that rounding pushed past the border inside
        // the buffer.
        const int i0 = std::max(0, static_cast<int>(std::floor(x0)));
        const int i1 = std::min(image.width, static_cast<int>(std::ceil(x1)));
        const int j0 = std::max(0, static_cast<int>(std::floor(y0)));
        const int j1 = std::min(image.height, static_cast<int>(std::ceil(y1)));
        for (int j = j0; j < j1; ++j) {
            const double h = std::min<double>(y1, j + 1) - std::max<double>(y0, j);
            for (int i = i0; i < i1; ++i) {
                // The overlap of pixel i with the rectangle: from x0 = 2.25 to x1 = 4.5, pixels 2,
                // 3 and 4 get widths of 0.75, 1 and 0.5.
                const double w = std::min<double>(x1, i + 1) - std::max<double>(x0, i);
                black[static_cast<std::size_t>(j) * static_cast<std::size_t>(image.width) +
                      static_cast<std::size_t>(i)] += static_cast<float>(w * h);
            }
        }
    }
    image.pixels.resize(black.size());
    // Sums of float shares can end slightly above 1, which without the clamp would give a negative
    // grey value. A pixel a quarter black becomes 255 * 0.75 = 191.25, stored as 191.
    for (std::size_t i = 0; i < black.size(); ++i)
        image.pixels[i] = static_cast<std::uint8_t>(
            std::lround(255 * (1 - std::clamp(static_cast<double>(black[i]), 0.0, 1.0))));
    return image;
}

// The viewBox repeats the width and height given in mm, so one unit of the drawing is one
// millimetre and the rectangles need no scaling.
std::string board_svg(const charuco_target& t, int k) {
    const charuco_board& b = t.boards.at(static_cast<std::size_t>(k));
    const double margin = board_margin(b);
    const double width = b.columns * b.square + 2 * margin;
    const double caption = 8;  // [mm] the band of the caption below the board
    const double height = b.rows * b.square + 2 * margin + caption;
    std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(width) + "mm\" height=\"" +
           number(height) + "mm\" viewBox=\"0 0 " + number(width) + " " + number(height) + "\">\n";
    // The white ground also covers the caption's band, so the picture does not depend on the
    // viewer's background.
    svg +=
        "<rect width=\"" + number(width) + "\" height=\"" + number(height) + "\" fill=\"#fff\"/>\n";
    svg += "<g fill=\"#000\" shape-rendering=\"crispEdges\">\n";
    for (const detail::rectangle& r : detail::black_rectangles(t, k))
        svg += "<rect x=\"" + number(r.u0 + margin) + "\" y=\"" + number(r.v0 + margin) +
               "\" width=\"" + number(r.u1 - r.u0) + "\" height=\"" + number(r.v1 - r.v0) +
               "\"/>\n";
    svg += "</g>\n";
    // The last id is inclusive: ten markers from id 0 are captioned as 0 to 9.
    std::string text = "board " + std::to_string(k + 1) + ": " + std::to_string(b.columns) + " x " +
                       std::to_string(b.rows) + " squares of " + number(b.square) +
                       " mm, markers of " + number(b.marker) + " mm, " + t.dictionary + " ids " +
                       std::to_string(b.first_id) + " to " +
                       std::to_string(b.first_id + b.markers() - 1);
    // The y of an SVG text is its baseline, here 4 mm above the lower edge, and the font size is
    // in the same millimetres.
    svg += "<text x=\"" + number(margin) + "\" y=\"" + number(height - caption / 2) +
           "\" font-family=\"sans-serif\" font-size=\"4\">" + text + "</text>\n</svg>\n";
    return svg;
}

}  // namespace rigcal
