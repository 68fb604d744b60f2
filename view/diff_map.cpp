// SPDX-License-Identifier: MIT
#include "view/diff_map.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "formats/number_text.h"

namespace rigcal::detail {

namespace {

// Draws a grid of pixel differences as an SVG: cells shaded from white to red, black contours over
// them, then a frame and a caption. diff_svg takes its contour values from levels_of for both the
// paths and the caption, so the two agree. Positions and sizes go through one scale, which keeps
// the frame's proportions, and through number, which shortens the text. Cells with a NaN corner
// are neither shaded nor contoured.
constexpr double kWidth = 640, kMargin = 40;

std::string number(double x) {
    return shortest_text(std::round(x * 100) / 100);
}

// x to four significant digits.
double figure(double x) {
    // Zero and non-finite values have no usable logarithm, so they return unchanged.
    if (!(x != 0) || !std::isfinite(x)) return x;
    // For 12.3456 the floor of the logarithm is 1, so power is 100 and the result 1235 / 100 =
    // 12.35.
    const double power = std::pow(10.0, 3 - std::floor(std::log10(std::fabs(x))));
    return std::round(x * power) / power;
}

// The levels of the contours: round values below the largest difference.
std::vector<double> levels_of(double largest) {
    std::vector<double> levels;
    if (!(largest > 0) || !std::isfinite(largest)) return levels;
    // Aiming at a quarter of the largest difference and rounding the step down to 1, 2 or 5 times
    // a power of ten leaves a handful of levels. A largest of 3 gives raw 0.75, step 0.5 and
    // levels 0.5 to 2.5.
    const double raw = largest / 4;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    double step = power;
    for (const double factor : {1.0, 2.0, 5.0, 10.0})
        if (factor * power <= raw) step = factor * power;
    for (int k = 1; k * step < largest; ++k)
        levels.push_back(figure(k * step));
    return levels;
}

}  // namespace

std::string diff_svg(const diff_result& r) {
    const std::size_t nc = r.columns.size(), nr = r.rows.size();
    const double frame_w = r.columns.empty() ? 1 : r.columns.back();
    const double frame_h = r.rows.empty() ? 1 : r.rows.back();
    const double scale = (kWidth - 2 * kMargin) / frame_w;
    // The extra 30 makes room for the caption under the lower margin.
    const double height = frame_h * scale + 2 * kMargin + 30;
    const auto X = [&](double u) { return kMargin + u * scale; };
    const auto Y = [&](double v) { return kMargin + v * scale; };
    // The differences are stored row by row, nc to a row.
    const auto at = [&](std::size_t i, std::size_t j) { return r.difference[j * nc + i]; };
    std::string s =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
        number(kWidth) + "\" height=\"" + number(height) + "\" viewBox=\"0 0 " + number(kWidth) +
        " " + number(height) + "\">\n";
    s += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    // A largest difference of zero would divide by zero below; with 1 instead, such a map comes
    // out white.
    const double largest = r.max > 0 ? r.max : 1;
    // Comparing j + 1 with nr, not j with nr - 1, keeps the unsigned arithmetic from wrapping on
    // an empty grid.
    for (std::size_t j = 0; j + 1 < nr; ++j)
        for (std::size_t i = 0; i + 1 < nc; ++i) {
            const double corners[4] = {at(i, j), at(i + 1, j), at(i, j + 1), at(i + 1, j + 1)};
            if (std::any_of(corners, corners + 4, [](double v) { return std::isnan(v); })) continue;
            const double mean = (corners[0] + corners[1] + corners[2] + corners[3]) / 4;
            // Zero difference gives 255, white; a mean of half the largest gives 128.
            const int shade = static_cast<int>(std::lround(255 * (1 - mean / largest)));
            s += "<rect x=\"" + number(X(r.columns[i])) + "\" y=\"" + number(Y(r.rows[j])) +
                 "\" width=\"" + number((r.columns[i + 1] - r.columns[i]) * scale) +
                 "\" height=\"" + number((r.rows[j + 1] - r.rows[j]) * scale) +
                 "\" fill=\"rgb(255," + std::to_string(shade) + "," + std::to_string(shade) +
                 ")\"/>\n";
        }
    // Marching squares: in each cell, the level's crossings of its edges joined in pairs.
    for (const double level : levels_of(r.max)) {
        std::string path;
        for (std::size_t j = 0; j + 1 < nr; ++j)
            for (std::size_t i = 0; i + 1 < nc; ++i) {
                // The corners run around the cell, unlike the row order used for shading, so that
                // corners e and e + 1 share an edge.
                const double u[4] = {r.columns[i], r.columns[i + 1], r.columns[i + 1],
                                     r.columns[i]};
                const double v[4] = {r.rows[j], r.rows[j], r.rows[j + 1], r.rows[j + 1]};
                const double d[4] = {at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)};
                if (std::any_of(d, d + 4, [](double x) { return std::isnan(x); })) continue;
                std::vector<std::pair<double, double>> crossings;
                for (int e = 0; e < 4; ++e) {
                    const int f = (e + 1) % 4;
                    // A corner equal to the level counts as above it, so a closed walk changes
                    // side 0, 2 or 4 times and crossings pair up. Passing this test also means
                    // d[e] and d[f] differ, so the division is sound.
                    if ((d[e] < level) == (d[f] < level)) continue;
                    // Linear interpolation along the edge: from 1 to 3, level 1.5 is crossed at t
                    // = 0.25.
                    const double t = (level - d[e]) / (d[f] - d[e]);
                    crossings.push_back({u[e] + t * (u[f] - u[e]), v[e] + t * (v[f] - v[e])});
                }
                // Four crossings, a saddle, become two segments, paired in the order of the walk.
                for (std::size_t c = 0; c + 1 < crossings.size(); c += 2) {
                    path += 'M';
                    path += number(X(crossings[c].first));
                    path += ' ';
                    path += number(Y(crossings[c].second));
                    path += 'L';
                    path += number(X(crossings[c + 1].first));
                    path += ' ';
                    path += number(Y(crossings[c + 1].second));
                }
            }
        if (!path.empty())
            s += "<path d=\"" + path + "\" fill=\"none\" stroke=\"black\" stroke-width=\"1\">" +
                 "<title>" + shortest_text(level) + " px</title></path>\n";
    }
    // Drawn after the cells and contours so that they do not cover the outline.
    s += "<rect x=\"" + number(X(0)) + "\" y=\"" + number(Y(0)) + "\" width=\"" +
         number(frame_w * scale) + "\" height=\"" + number(frame_h * scale) +
         "\" fill=\"none\" stroke=\"grey\"/>\n";
    std::string levels;
    for (const double level : levels_of(r.max)) {
        if (!levels.empty()) levels += ", ";
        levels += shortest_text(level);
    }
    s += "<text x=\"" + number(kMargin) + "\" y=\"" + number(height - 20) +
         "\" font-family=\"sans-serif\" font-size=\"12\">difference [px]: rms " +
         shortest_text(figure(r.rms)) + ", max " + shortest_text(figure(r.max)) + "; contours at " +
         (levels.empty() ? std::string("none") : levels) + " px</text>\n</svg>\n";
    return s;
}

}  // namespace rigcal::detail
