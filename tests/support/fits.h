// SPDX-License-Identifier: MIT
// What the tests of fits share: the default scene's camera, points moved by gross errors, a
// calibration's rejected points and a report's last line.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "rigcal/rigcal.h"
#include "support/process.h"
inline const std::string kExamples = RIGCAL_EXAMPLES;

inline rigcal::camera default_truth(double kappa1 = 0.001, double kappa2 = 0) {
    rigcal::camera c = rigcal::make_camera(rigcal::preset("1"), 8, kappa1, 1, -30, 20, 700,
                                           8.6 * M_PI / 180, -14.3 * M_PI / 180, 4.6 * M_PI / 180);
    c.kappa2 = kappa2;
    return c;
}

// Moves every step-th point, starting at the first, by 5 to 50 pixels in varying directions;
// returns their indices.
inline std::vector<int> move_points(std::vector<rigcal::point>& points, int step) {
    std::vector<int> moved;
    for (int i = 0, k = 0; i < static_cast<int>(points.size()); i += step, ++k) {
        const double length = 5 + (45.0 * ((k * 7) % 10)) / 9;
        const double angle = 2.399963 * k;
        points[i].column += length * std::cos(angle);
        points[i].row += length * std::sin(angle);
        moved.push_back(i);
    }
    return moved;
}

// The last line of a report that is not empty ("" when there is none).
inline std::string last_line_of(const std::string& report) {
    std::vector<std::string> lines = lines_of(report);
    while (!lines.empty() && lines.back().empty())
        lines.pop_back();
    return lines.empty() ? std::string() : lines.back();
}

// The points that the calibration rejected, from 0.
inline std::vector<int> indices_of(const rigcal::calibration& c) {
    std::vector<int> indices;
    for (std::size_t i = 0; i < c.inliers.size(); ++i)
        if (!c.inliers[i]) indices.push_back(static_cast<int>(i));
    return indices;
}

inline rigcal::calibration calibrate(const std::vector<rigcal::point>& points, rigcal::mode how,
                                     bool robust, bool kappa2 = false) {
    rigcal::calibration_options options;
    options.how = how;
    options.robust.enabled = robust;
    options.lens =
        kappa2 ? rigcal::lens_model::radial_kappa1_kappa2 : rigcal::lens_model::radial_kappa1;
    return rigcal::calibrate(points, rigcal::preset("1"), options);
}

// Moves the points i with i % 10 < tenths (that share of them) by 5 to 50 pixels.
inline void move_share(std::vector<rigcal::point>& points, int tenths) {
    for (int i = 0, k = 0; i < static_cast<int>(points.size()); ++i) {
        if (i % 10 >= tenths) continue;
        const double length = 5 + 45.0 * (((k * 7) % 13) / 12.0);
        const double angle = 2.399963 * k++;
        points[i].column += length * std::cos(angle);
        points[i].row += length * std::sin(angle);
    }
}
