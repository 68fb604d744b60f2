// SPDX-License-Identifier: MIT
// The picture of a fit: where a camera's error is, laid out once from the calibration, then
// written as SVG (view/svg.h). The layout holds every position, scale and class that the
// picture shows, so that it can be checked without reading SVG.
//
// The left panel is the frame buffer (columns 0 to frame_cols, rows 0 to the frame's row
// count, widened to take in every point) with the image centre marked. Each calibration point
// is a dark mark where it was seen, with its error vector drawn from it towards where the
// camera projects it, magnified by the stated factor; a scale bar gives the length of a
// vector in pixels of error. Vectors are coloured by the error's length in five classes of
// equal width, the legend gives them. When the lens has a reach, the radius R_max [mm] on
// the sensor beyond which the distortion folds back (model/lens.h: sqrt(-1 / (3 kappa1)) with
// kappa1 < 0 alone, and where 1 + 3 kappa1 Rd^2 + 5 kappa2 Rd^4 first vanishes with kappa2), is
// drawn as the ellipse it makes in the frame buffer (columns scale by sx / pixel_dx, rows by
// 1 / pixel_dy) where it falls inside the panel. The lower panel plots each point's error
// length against its distance from the image centre: a trend there says that the distortion
// model does not fit.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "rigcal/types.h"

namespace rigcal::detail {

inline constexpr int kErrorClasses = 5;

// What the picture says about the run besides the camera and the points.
struct fit_labels {
    std::string data_file;    // the data file as it was named
    std::string camera_type;  // the camera's name
    std::string mode;         // what the calibration refined
    double frame_rows = 0;    // [pixels] rows of the frame buffer; 0 when unknown: 2 Cy
    // The points that a robust fit rejected, by their index (from 0), ascending: each is
    // ringed (a circle of class "outlier", id "oN") and labelled with its number N.
    std::vector<int> outliers = {};
};

// Where the frame panel shows which frame-buffer pixel [canvas units].
struct frame_panel {
    double x_lo, x_hi, y_lo, y_hi;  // [pixels] the frame-buffer extent shown
    double scale;                   // [canvas units per pixel]
    double left, top, width, height;

    double x(double column) const;
    double y(double row) const;
};

// The lower panel: error length [pixels] against distance from the image centre [pixels].
struct trend_panel {
    double left, top, width, height;
    double distance_top, distance_step;  // [pixels] of the horizontal axis
    double error_top, error_step;        // [pixels] of the vertical axis

    double x(double distance) const;
    double y(double error) const;
};

// One calibration point in the picture [canvas units].
struct plot_point {
    double x, y;                // the mark, where the point was seen
    double vector_x, vector_y;  // the end of its magnified error vector
    bool vector_drawn;          // the error is finite
    double error;               // [pixels]
    int error_class;            // 0 to kErrorClasses - 1
    double trend_x, trend_y;    // its dot in the lower panel
};

struct fit_layout {
    double width, height;  // [canvas units] of the whole picture
    frame_panel frame;
    trend_panel trend;
    double frame_cols, frame_rows;     // [pixels] the frame drawn
    bool rows_known;                   // frame_rows given, not taken as 2 Cy
    double Cx, Cy;                     // [pixels] the image centre, as the panel takes it
    double centre_column, centre_row;  // [pixels] the image centre, as the camera gives it
    double class_step;                 // [pixels] width of an error class
    double magnification;              // of the error vectors
    double bar_error;                  // [pixels] of error that the scale bar stands for
    double legend_left;                // [canvas units]
    bool has_reach;                    // the lens folds back: the model has a reach
    double R_max;                      // [mm] that reach on the sensor
    bool reach_drawn;                  // its ellipse falls inside the panel
    double reach_rx, reach_ry;         // [pixels] the ellipse's half axes
    error_summary distorted_plane;     // [pixels] the title's mean and max

    // Drawn [canvas units]: the frame buffer's rectangle, the image centre, the reach's half
    // axes and the scale bar's length.
    double frame_x, frame_y, frame_width, frame_height;
    double centre_x, centre_y;
    double reach_width, reach_height;
    double bar_length;

    std::vector<plot_point> points;
};

// The layout of the camera's fit to the points, from their residuals (one for each point).
fit_layout lay_out_fit(const camera& cam, std::span<const point> points,
                       std::span<const residual> residuals, const fit_labels& labels);

// The 1-2-5 steps (..., 0.1, 0.2, 0.5, 1, 2, 5, 10, ...): the smallest step not below v and the
// largest step not above v, for a finite v > 0; 1 for any other v.
double step_at_least(double v);
double step_at_most(double v);

}  // namespace rigcal::detail
