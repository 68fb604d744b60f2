// SPDX-License-Identifier: MIT
#include "view/layout.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "model/lens.h"
#include "model/statistics.h"

namespace rigcal::detail {

namespace {

// Frame coordinates are taken at most this far out: no frame buffer has a billion pixels, and
// it keeps every computed extent and coordinate finite.
constexpr double kFarthestFrame = 1e9;
// Drawn coordinates stop here, far outside the canvas (the panel clips its vectors), which
// keeps every number of the file short.
constexpr double kFarthestDrawn = 1e5;

constexpr double kPanelMaxWidth = 640;   // [canvas units] of the frame panel
constexpr double kPanelMaxHeight = 560;  // [canvas units]
constexpr double kLeft = 70;             // [canvas units] left edge of both panels
constexpr double kPanelTop = 96;         // [canvas units] below the title
constexpr double kLegendWidth = 260;     // [canvas units]
constexpr double kLegendHeight = 330;    // [canvas units] that the legend column needs
constexpr double kLowerHeight = 220;     // [canvas units] of the error-against-distance panel
// The longest error vector is drawn at most this fraction of the frame panel's larger side.
constexpr double kLongestVector = 0.12;
// Room around the frame and the points, as a fraction of the larger span.
constexpr double kPadding = 0.02;

// A frame coordinate as the layout takes it: finite and within kFarthestFrame.
double frame_coordinate(double v) {
    if (std::isnan(v)) return 0;
    return std::clamp(v, -kFarthestFrame, kFarthestFrame);
}

// A canvas coordinate as the file writes it.
double drawn(double v) {
    if (std::isnan(v)) return 0;
    return std::clamp(v, -kFarthestDrawn, kFarthestDrawn);
}

// The class of an error length, 0 to kErrorClasses - 1, for classes step wide; an error that
// is not finite is in the last.
int error_class(double error, double step) {
    if (!std::isfinite(error)) return kErrorClasses - 1;
    return std::min(kErrorClasses - 1, static_cast<int>(error / step));
}

}  // namespace

double frame_panel::x(double column) const {
    return drawn(left + (frame_coordinate(column) - x_lo) * scale);
}

double frame_panel::y(double row) const {
    return drawn(top + (frame_coordinate(row) - y_lo) * scale);
}

double trend_panel::x(double distance) const {
    return drawn(left + std::min(distance, distance_top) / distance_top * width);
}

double trend_panel::y(double error) const {
    const double e = std::isfinite(error) ? std::min(error, error_top) : error_top;
    return drawn(top + height - e / error_top * height);
}

double step_at_least(double v) {
    if (!(v > 0) || !std::isfinite(v)) return 1;
    const double decade = std::pow(10.0, std::floor(std::log10(v)));
    for (const double m : {1.0, 2.0, 5.0})
        if (m * decade >= v) return m * decade;
    return 10 * decade;
}

double step_at_most(double v) {
    if (!(v > 0) || !std::isfinite(v)) return 1;
    const double decade = std::pow(10.0, std::floor(std::log10(v)));
    for (const double m : {5.0, 2.0, 1.0})
        if (m * decade <= v) return m * decade;
    // pow rounded the decade above v.
    return 0.5 * decade;
}

fit_layout lay_out_fit(const camera& cam, std::span<const point> points,
                       std::span<const residual> residuals, const fit_labels& labels) {
    fit_layout l{};
    l.Cx = frame_coordinate(cam.Cx);
    l.Cy = frame_coordinate(cam.Cy);
    l.centre_column = cam.Cx;
    l.centre_row = cam.Cy;
    l.rows_known = labels.frame_rows > 0;
    l.frame_cols = frame_coordinate(cam.frame_cols);
    l.frame_rows = frame_coordinate(l.rows_known ? labels.frame_rows : 2 * cam.Cy);
    const double Cx = l.Cx, Cy = l.Cy;

    // The extent: the frame buffer and every point; the largest error and distance from the
    // centre.
    double x_lo = std::min(0.0, l.frame_cols), x_hi = std::max(0.0, l.frame_cols);
    double y_lo = std::min(0.0, l.frame_rows), y_hi = std::max(0.0, l.frame_rows);
    double error_max = 0, distance_max = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const double column = frame_coordinate(points[i].column);
        const double row = frame_coordinate(points[i].row);
        x_lo = std::min(x_lo, column), x_hi = std::max(x_hi, column);
        y_lo = std::min(y_lo, row), y_hi = std::max(y_hi, row);
        const double error = residuals[i].error;
        if (std::isfinite(error)) error_max = std::max(error_max, error);
        distance_max = std::max(distance_max, std::hypot(column - Cx, row - Cy));
    }
    const double span = std::max({x_hi - x_lo, y_hi - y_lo, 1.0});
    x_lo -= kPadding * span, x_hi += kPadding * span;
    y_lo -= kPadding * span, y_hi += kPadding * span;
    const double scale = std::min(kPanelMaxWidth / (x_hi - x_lo), kPanelMaxHeight / (y_hi - y_lo));
    frame_panel& frame = l.frame;
    frame = {x_lo, x_hi, y_lo, y_hi, scale, kLeft, kPanelTop, 0, 0};
    frame.width = (x_hi - x_lo) * scale;
    frame.height = (y_hi - y_lo) * scale;

    // Error classes of equal width, the last ending at or above the largest error; vectors
    // magnified by a 1-2-5 factor that draws the longest one at most kLongestVector of the
    // panel; a scale bar of a 1-2-5 length of error not above the largest.
    l.class_step = error_max > 0 ? step_at_least(error_max / kErrorClasses) : 0.2;
    l.magnification =
        error_max > 0 ? step_at_most(kLongestVector * (1 + 2 * kPadding) * span / error_max) : 1;
    l.bar_error = error_max > 0 ? step_at_most(error_max) : 1;

    const double content_width = std::max(frame.width, 420.0);
    l.legend_left = kLeft + content_width + 36;
    l.width = l.legend_left + kLegendWidth;
    trend_panel& trend = l.trend;
    trend = {kLeft,
             kPanelTop + std::max(frame.height, kLegendHeight) + 64,
             l.width - kLeft - 40,
             kLowerHeight,
             0,
             0,
             kErrorClasses * l.class_step,
             l.class_step};
    trend.distance_step = distance_max > 0 ? step_at_least(distance_max / 5) : 100;
    trend.distance_top =
        std::max(1.0, std::ceil(distance_max / trend.distance_step)) * trend.distance_step;
    l.height = trend.top + trend.height + 52;

    const lens_reach reach = reach_of(lens_of(cam));
    l.has_reach = reach.limited;
    if (l.has_reach) {
        l.R_max = reach.R_max;                              // [mm] on the sensor
        const double rx = l.R_max * cam.sx / cam.pixel_dx;  // [pixels]
        const double ry = l.R_max / cam.pixel_dy;           // [pixels]
        // Inside the picture: the ellipse meets the panel, and not every corner of the panel
        // lies inside it.
        const auto inside = [&](double column, double row) {
            const double u = (column - Cx) / rx, v = (row - Cy) / ry;
            return u * u + v * v < 1;
        };
        l.reach_drawn =
            std::isfinite(rx) && std::isfinite(ry) && rx > 0 && ry > 0 && Cx - rx < x_hi &&
            Cx + rx > x_lo && Cy - ry < y_hi && Cy + ry > y_lo &&
            !(inside(x_lo, y_lo) && inside(x_hi, y_lo) && inside(x_lo, y_hi) && inside(x_hi, y_hi));
        l.reach_rx = rx;
        l.reach_ry = ry;
    }

    l.distorted_plane = distorted_plane_error(residuals);
    l.frame_x = frame.x(std::min(0.0, l.frame_cols));
    l.frame_y = frame.y(std::min(0.0, l.frame_rows));
    l.frame_width = drawn(std::fabs(l.frame_cols) * scale);
    l.frame_height = drawn(std::fabs(l.frame_rows) * scale);
    l.centre_x = frame.x(Cx);
    l.centre_y = frame.y(Cy);
    l.reach_width = drawn(l.reach_rx * scale);
    l.reach_height = drawn(l.reach_ry * scale);
    l.bar_length = drawn(l.bar_error * l.magnification * scale);

    l.points.resize(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        const point& p = points[i];
        const residual& r = residuals[i];
        plot_point& d = l.points[i];
        d.x = frame.x(p.column);
        d.y = frame.y(p.row);
        d.error = r.error;
        d.vector_drawn = std::isfinite(r.error);
        d.vector_x = frame.x(p.column + l.magnification * r.error_column);
        d.vector_y = frame.y(p.row + l.magnification * r.error_row);
        d.error_class = error_class(r.error, l.class_step);
        const double distance =
            std::hypot(frame_coordinate(p.column) - Cx, frame_coordinate(p.row) - Cy);
        d.trend_x = trend.x(distance);
        d.trend_y = trend.y(r.error);
    }
    return l;
}

}  // namespace rigcal::detail
