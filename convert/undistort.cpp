// SPDX-License-Identifier: MIT
// Whole images undistorted: for every pixel of the undistorted view, the pixel of the camera's
// image that sees the same line of sight, through the lens model itself.
//
// The undistorted view is the camera's pinhole: the same f, sx, pixel size and image centre
// (shifted by the view's origin where it is larger than the frame). Its pixel (i, j), centre
// (i + 0.5, j + 0.5), is the undistorted sensor point Xu = (i + 0.5 - Cx') pixel_dx / sx,
// Yu = (j + 0.5 - Cy') pixel_dy, which the lens takes to (Xd, Yd), seen at the frame-buffer
// pixel Xf = sx Xd / pixel_dx + Cx, Yf = Yd / pixel_dy + Cy.
#include "convert/undistort.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "formats/text.h"
#include "model/camera_model.h"
#include "model/lens.h"
#include "model/pixels.h"

namespace rigcal::detail {

namespace {

// The largest view of the whole field, a side, in frames: a lens whose field is larger stops
// there.
constexpr double kLargestView = 4;

}  // namespace

undistortion_map undistortion_maps_of(const camera& c, undistorted_field field) {
    const frame_size frame = frame_of(c);
    const int width = static_cast<int>(std::lround(frame.columns));
    const int height = static_cast<int>(std::lround(frame.rows));
    if (width < 1 || height < 1 || width > 100000 || height > 100000)
        throw error(error_code::invalid_input,
                    format("the camera's frame of %g x %g pixels cannot be undistorted\n",
                           frame.columns, frame.rows));
    undistortion_map m;
    m.width = width;
    m.height = height;
    m.Cx = c.Cx;
    m.Cy = c.Cy;
    if (field == undistorted_field::all) {
        // The bounding box of the frame's edge, undistorted, pixel by pixel along it; pixels
        // beyond a pincushion lens's reach show nothing and are left out.
        double lo_x = std::numeric_limits<double>::infinity(), hi_x = -lo_x;
        double lo_y = lo_x, hi_y = -lo_x;
        const auto take = [&](double column, double row) {
            try {
                const pixel p = undistort_pixel(c, column, row);
                lo_x = std::min(lo_x, p.column), hi_x = std::max(hi_x, p.column);
                lo_y = std::min(lo_y, p.row), hi_y = std::max(hi_y, p.row);
            } catch (const error&) {
            }
        };
        for (int i = 0; i <= width; ++i)
            take(i, 0), take(i, height);
        for (int j = 0; j <= height; ++j)
            take(0, j), take(width, j);
        if (!(lo_x <= hi_x && lo_y <= hi_y))
            throw error(error_code::out_of_view, "no pixel of the frame has a line of sight\n");
        lo_x = std::max(lo_x, -kLargestView / 2 * width);
        hi_x = std::min(hi_x, (1 + kLargestView / 2) * width);
        lo_y = std::max(lo_y, -kLargestView / 2 * height);
        hi_y = std::min(hi_y, (1 + kLargestView / 2) * height);
        const double x0 = std::floor(lo_x), y0 = std::floor(lo_y);
        m.width = std::max(1, static_cast<int>(std::ceil(hi_x) - x0));
        m.height = std::max(1, static_cast<int>(std::ceil(hi_y) - y0));
        m.Cx = c.Cx - x0;
        m.Cy = c.Cy - y0;
    }
    const lens l = lens_of(c);
    const newton_distortion lens(l);
    const std::size_t n = static_cast<std::size_t>(m.width) * static_cast<std::size_t>(m.height);
    m.column.resize(n);
    m.row.resize(n);
    const float none = std::numeric_limits<float>::quiet_NaN();
    for (int j = 0; j < m.height; ++j) {
        const double Yu = (j + 0.5 - m.Cy) * c.pixel_dy;
        for (int i = 0; i < m.width; ++i) {
            const double Xu = (i + 0.5 - m.Cx) * c.pixel_dx / c.sx;
            double Xd = 0, Yd = 0;
            const bool clamped = lens.distort(Xu, Yu, &Xd, &Yd);
            const std::size_t k = static_cast<std::size_t>(j) * static_cast<std::size_t>(m.width) +
                                  static_cast<std::size_t>(i);
            const double Xf = c.sx * Xd / c.pixel_dx + c.Cx, Yf = Yd / c.pixel_dy + c.Cy;
            // A clamped point is the reach's circle, which shows another line of sight.
            const bool seen = !clamped && std::isfinite(Xf) && std::isfinite(Yf);
            m.column[k] = seen ? static_cast<float>(Xf) : none;
            m.row[k] = seen ? static_cast<float>(Yf) : none;
        }
    }
    return m;
}

}  // namespace rigcal::detail
