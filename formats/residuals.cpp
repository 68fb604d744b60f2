// SPDX-License-Identifier: MIT
#include "formats/residuals.h"

#include <initializer_list>
#include <string>
#include <vector>

#include "formats/number_text.h"

namespace rigcal::detail {

namespace {

// Builds the residuals CSV as one string in memory and hands it to the stream in a single write.
// The public writers differ in which optional columns they ask of write_rows: a null outliers
// pointer leaves out the outlier column, and an empty view_points leaves out the view column.
// write_calibration_residuals picks among them from the calibration's views and its robust flag.
// Residuals are read by the index of their point, so there must be at least as many of them as
// points.
void write_rows(std::FILE* out, std::span<const point> points, std::span<const residual> residuals,
                const std::span<const int>* outliers, std::span<const int> view_points = {}) {
    std::string text = RESIDUALS_HEADER;
    // The optional names go where the rows put their values: outlier between error and radial,
    // view at the very front.
    if (outliers != nullptr) text.insert(text.find(",radial"), ",outlier");
    if (!view_points.empty()) text.insert(0, "view,");
    std::size_t next = 0;
    std::size_t view = 0, first = 0;  // the view of point i, and its first point
    char number[kShortestTextSize];
    for (std::size_t i = 0; i < points.size(); ++i) {
        const point& p = points[i];
        const residual& r = residuals[i];
        if (!view_points.empty()) {
            // A loop and not a single step, so that a view without points is passed over. With
            // view_points {3, 0, 2}, point 3 moves first to 3 and view to 2, and its row starts
            // "3,1".
            while (view + 1 < view_points.size() &&
                   i >= first + static_cast<std::size_t>(view_points[view])) {
                first += static_cast<std::size_t>(view_points[view]);
                ++view;
            }
            text += std::to_string(view + 1);
            text += ',';
        }
        text += std::to_string(i - first + 1);
        for (const double value : {p.x, p.y, p.z, p.column, p.row, r.projected_column,
                                   r.projected_row, r.error_column, r.error_row, r.error}) {
            text += ',';
            text.append(number, static_cast<std::size_t>(shortest_text(value, number)));
        }
        if (outliers != nullptr) {
            // One cursor walks the outliers alongside the points, which works because they are
            // ascending; an index out of order or repeated would hold the cursor there and leave
            // the later ones marked 0.
            const bool rejected =
                next < outliers->size() && (*outliers)[next] == static_cast<int>(i);
            if (rejected) ++next;
            text += rejected ? ",1" : ",0";
        }
        for (const double value : {r.radial, r.tangential}) {
            text += ',';
            text.append(number, static_cast<std::size_t>(shortest_text(value, number)));
        }
        text += '\n';
    }
    std::fwrite(text.data(), 1, text.size(), out);
}

}  // namespace

void write_residuals_csv(std::FILE* out, std::span<const point> points,
                         std::span<const residual> residuals) {
    write_rows(out, points, residuals, nullptr);
}

void write_residuals_csv(std::FILE* out, std::span<const point> points,
                         std::span<const residual> residuals, std::span<const int> outliers) {
    write_rows(out, points, residuals, &outliers);
}

void write_views_residuals_csv(std::FILE* out, std::span<const point> points,
                               std::span<const residual> residuals, std::span<const int> outliers,
                               bool robust, std::span<const int> view_points) {
    // The flag decides and not whether outliers is empty, so a robust fit that rejected nothing
    // still gets its column, filled with 0.
    write_rows(out, points, residuals, robust ? &outliers : nullptr, view_points);
}

void write_calibration_residuals(std::FILE* out, const calibration& c,
                                 std::span<const point> points, std::span<const residual> residuals,
                                 std::span<const int> outliers) {
    if (!c.views.empty()) {
        std::vector<int> sizes;
        for (const view_calibration& v : c.views)
            sizes.push_back(v.point_count);
        write_views_residuals_csv(out, points, residuals, outliers, c.robust.enabled, sizes);
    } else if (c.robust.enabled) {
        write_residuals_csv(out, points, residuals, outliers);
    } else {
        write_residuals_csv(out, points, residuals);
    }
}

}  // namespace rigcal::detail
