// SPDX-License-Identifier: MIT
// The covariance of a calibration propagated to its pixels and lines of sight.
#include <algorithm>
#include <cmath>
#include <string>

#include "model/camera_model.h"
#include "model/pixels.h"
#include "refine/uncertainty.h"

namespace rigcal::detail {

// The parameter block of a camera's covariance, checked against the layouts of a full fit.
parameter_block checked_block(const camera_with_covariance& c) {
    parameter_block block;
    // The matrix must hold p x p entries for the p parameter names, so the nine of a plain full
    // fit need 81. covariance_block runs before the size test and fills the block that is
    // returned.
    const covariance_estimate& v = c.covariance;
    const std::size_t p = v.parameters.size();
    if (v.status != covariance_status::available ||
        !covariance_block(c.cam, v.parameters, &block) || v.matrix.size() != p * p)
        throw error(error_code::invalid_input,
                    "the covariance's parameters are not those of a full fit\n");
    // Finiteness is tested first, so the shape test below compares finite numbers only.
    for (const double value : v.matrix)
        if (!std::isfinite(value))
            throw error(error_code::invalid_input, "the covariance is not finite\n");
    if (const char* fault = covariance_shape_fault(v.matrix, p))
        throw error(error_code::invalid_input, std::string("the covariance is ") + fault + "\n");
    return block;
}

// Runs checked_block for its errors alone and drops the block. An error keeps its code and gains
// the calibration's name, which tells the reader of several calibrations which one is at fault.
void check_stored_covariance(const camera_with_covariance& c, const std::string& name) {
    try {
        checked_block(c);
    } catch (const error& e) {
        throw error(e.code(), "calibration \"" + name + "\": " + e.what());
    }
}

// An available status with an empty matrix still counts as no covariance.
bool calibration_has_covariance(const calibration& c) {
    return c.covariance && c.covariance->status == covariance_status::available &&
           !c.covariance->matrix.empty();
}

camera_with_covariance calibration_covariance(const calibration& c) {
    if (!calibration_has_covariance(c))
        throw error(
            error_code::invalid_input,
            "the calibration has no covariance (a full mode gives one where it gives standard "
            "deviations)\n");
    // Each kept point gives two residuals: 100 points with 10 outliers and 9 parameters leave 2 *
    // 90 - 9 = 171 degrees of freedom. Without a summary, sigma and the parameter count are 0, and
    // a negative difference becomes 0.
    const int kept = c.point_count - (c.robust.enabled ? c.robust.outliers : 0);
    const int parameters = c.summary ? c.summary->parameters : 0;
    return {c.result, *c.covariance, c.summary ? c.summary->sigma : 0.0,
            std::max(2 * kept - parameters, 0)};
}

uncertainty_map calibration_map(const calibration& c, int columns, int rows) {
    if (!calibration_has_covariance(c)) return {};
    // The catch also takes the refusal of a grid smaller than 2 x 2, so that too gives an empty
    // map here.
    try {
        return pixel_uncertainty_map_of(calibration_covariance(c), frame_of(c.result).rows, columns,
                                        rows);
    } catch (const error&) {
        return {};  // a covariance that no propagation takes: the picture without its map
    }
}

namespace {

// The ellipse, refused when its numbers are not finite (a covariance of huge entries).
uncertainty_ellipse finite_ellipse(double column, double row, const std::array<double, 3>& cov) {
    const uncertainty_ellipse e = ellipse_of(column, row, cov);
    if (!(std::isfinite(e.covariance[0]) && std::isfinite(e.covariance[1]) &&
          std::isfinite(e.covariance[2]) && std::isfinite(e.sd_major) && std::isfinite(e.angle)))
        throw error(error_code::not_finite, "the pixel's uncertainty is not finite\n");
    return e;
}

}  // namespace

uncertainty_ellipse projection_uncertainty_of(const camera_with_covariance& c, double x, double y,
                                              double z) {
    const parameter_block block = checked_block(c);
    const pixel p = project_pixel(c.cam, x, y, z);
    // The point is paired with its own projection as the observed pixel. The flag passed below is
    // false because the pose is not held fixed, unlike in pixel_uncertainty_of.
    const point seen{x, y, z, p.column, p.row};
    return finite_ellipse(p.column, p.row,
                          pixel_covariance(block, c.covariance.matrix, seen, false));
}

uncertainty_ellipse pixel_uncertainty_of(const camera_with_covariance& c, double column,
                                         double row) {
    parameter_block block = checked_block(c);
    // The line of sight in the camera's frame, (Xu, Yu, f): the pose is held fixed, so the
    // camera is posed at the identity and its point is the world point.
    const pixel u = undistort_pixel(c.cam, column, row);
    const camera& g = c.cam;
    // Inverts Xf = (sx / pixel_dx) X + Cx on the undistorted pixel: with Cx = 320, pixel_dx = 0.01
    // and sx = 1, column 420 gives Xu = 1 mm. At depth f the projection f x / z returns Xu itself.
    // The observed pixel stays the distorted one given.
    const point seen{(u.column - g.Cx) * g.pixel_dx / g.sx, (u.row - g.Cy) * g.pixel_dy, g.f,
                     column, row};
    block.start.c.Tx = block.start.c.Ty = block.start.c.Tz = 0;
    block.start.R = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    return finite_ellipse(column, row, pixel_covariance(block, c.covariance.matrix, seen, true));
}

uncertainty_map pixel_uncertainty_map_of(const camera_with_covariance& c, double frame_rows,
                                         int columns, int rows) {
    // One column or row would make the divisor of the grid steps below zero.
    if (columns < 2 || rows < 2)
        throw error(error_code::invalid_input, "an uncertainty map needs at least 2 x 2 points\n");
    // Checked once before the loop, whose catch would otherwise turn a bad covariance into a map
    // of NaN.
    checked_block(c);
    const double height = frame_rows > 0 ? frame_rows : frame_of(c.cam).rows;
    uncertainty_map map;
    // Both edges of the frame are included: 5 columns over 640 pixels fall at 0, 160, 320, 480 and
    // 640.
    for (int i = 0; i < columns; ++i)
        map.columns.push_back(c.cam.frame_cols * i / (columns - 1));
    for (int j = 0; j < rows; ++j)
        map.rows.push_back(height * j / (rows - 1));
    // Row by row, so the value at column i and row j is sd_major[j * columns + i].
    for (const double row : map.rows)
        for (const double column : map.columns) {
            // NaN stands where the pixel's call throws, an ellipse that is not finite included, so
            // the values keep their places in the grid.
            double sd = std::nan("");
            try {
                sd = pixel_uncertainty_of(c, column, row).sd_major;
            } catch (const error&) {
                // no line of sight there
            }
            map.sd_major.push_back(sd);
        }
    return map;
}

}  // namespace rigcal::detail
