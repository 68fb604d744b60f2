// SPDX-License-Identifier: MIT
// The picture of a fit: where a camera's error is, and where the calibration can be trusted,
// laid out once from the calibration, then written as SVG (view/svg.h). The layout holds every
// position, scale and class that the picture shows, so that it can be checked without reading
// SVG.
//
// The frame panel is the frame buffer (columns 0 to frame_cols, rows 0 to the frame's row
// count, widened to take in every point that the fit kept), with ticks and pixel coordinates on its
// lower and left edges and the image centre marked. Each calibration point is a dark mark where it
// was seen, with its error vector drawn from it towards where the camera projects it, magnified by
// the stated factor; a scale bar gives the length of a vector in pixels of error. Vectors are
// coloured by the error's length in five classes of equal width fitted to the largest error of
// the points that the fit kept (a rejected point's larger error falls in the last class).
// When the lens has a reach, the radius R_max [mm] on the sensor beyond which the distortion
// folds back (model/lens.h) is drawn as the ellipse it makes in the frame buffer (columns
// scale by sx / pixel_dx, rows by 1 / pixel_dy) where it falls inside the panel.
//
// With a covariance (a full mode), the frame is shaded by the uncertainty of the intrinsics
// (the sd_major of pixel_uncertainty, rigcal.h) in bands between 1-2-5 levels, each level a
// labelled contour line, and the contour of valid_below pixels, inside which the calibration
// is taken as valid, is drawn heavier and named in the legend.
//
// The lower panels plot the radial and the tangential part of each point's error (residual::
// radial, residual::tangential: along and across the direction from the image centre) against
// its distance from the image centre: a radial trend says that the distortion model does not
// fit, a tangential one a rotation about the centre, a wrong centre or a mismeasured target.
// A vector that would leave the frame panel is cut short inside it and drawn with an arrowhead,
// its length in pixels of error written beside it. The points that a robust fit rejected are
// ringed in every panel, and numbered with labels placed so that none overlaps another; they
// have no vector (their errors, however large, are in the residuals), do not widen the panels,
// and one that lies beyond a panel is drawn at its edge.
//
// The whole picture is at most kMaxWidth x kMaxHeight canvas units, whatever the camera.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "rigcal/types.h"

namespace rigcal::detail {

inline constexpr int kErrorClasses = 5;
// [canvas units] a clamped vector ends this far inside the frame panel, its arrowhead with it.
inline constexpr double kArrowInset = 8;
inline constexpr double kMaxWidth = 1200;  // [canvas units] of the whole picture
inline constexpr double kMaxHeight = 900;

// What the picture says about the run besides the camera and the points.
struct fit_labels {
    std::string data_file;    // the data file as it was named
    std::string camera_type;  // the camera's name
    std::string mode;         // what the calibration refined
    double frame_rows = 0;    // [pixels] rows of the frame buffer; 0 when unknown: 2 Cy
    // The points that a robust fit rejected, by their index (from 0), ascending: each is
    // ringed (a circle of class "outlier", id "oN", in the frame panel) and labelled with its
    // number N.
    std::vector<int> outliers = {};
    bool robust = false;  // the fit rejected outliers (the title says how many)
    lens_model lens = lens_model::radial_kappa1;  // the lens fitted
    // [pixels] the rows taken when frame_rows is unknown: 2 Cy of the camera model, so that a
    // fitted centre does not move the frame's edge; 0: 2 Cy of the camera drawn.
    double nominal_rows = 0;
    // The report's own distorted image plane error (the inliers' under a robust fit) and the
    // number of points it is over; when figure_points is negative the title takes both from
    // the residuals of every point.
    error_summary figures = {};
    int figure_points = -1;
    // The intrinsics' uncertainty over the frame (pixel_uncertainty_map); empty without a
    // covariance.
    uncertainty_map map = {};
    double valid_below = 0.5;  // [pixels] the level of the valid region's contour
};

// Where the frame panel shows which frame-buffer pixel [canvas units].
struct frame_panel {
    double x_lo, x_hi, y_lo, y_hi;  // [pixels] the frame-buffer extent shown
    double scale;                   // [canvas units per pixel]
    double left, top, width, height;

    double x(double column) const;
    double y(double row) const;
};

// A lower panel: a signed part of the error [pixels] against the distance from the image
// centre [pixels].
struct part_panel {
    double left, top, width, height;
    double distance_top, distance_step;  // [pixels] of the horizontal axis, from 0
    double value_top, value_step;        // [pixels] of the vertical axis, -top to top

    double x(double distance) const;
    double y(double value) const;  // clamped to the panel
};

// A tick of an axis: the value it stands for and where it is drawn [canvas units].
struct tick {
    double value, at;
};

// A place in the picture [canvas units]; for a label, its text's start on the baseline.
struct label_place {
    double x, y;
};
using canvas_point = label_place;

// One calibration point in the picture [canvas units].
struct plot_point {
    double x, y;                // the mark, where the point was seen
    double vector_x, vector_y;  // the end of its magnified error vector
    bool vector_drawn;          // the error is finite and the point was kept
    // The vector is cut at the panel's edge (less kArrowInset): drawn with an arrowhead at its
    // end and its error [pixels] written at length_label.
    bool clamped;
    label_place length_label;
    double error;               // [pixels]
    int error_class;            // 0 to kErrorClasses - 1
    double radial_x, radial_y;  // its dots in the lower panels
    double tangential_x, tangential_y;
};

// A rejected point's number in the three panels.
struct outlier_mark {
    int index;  // of the point, from 0
    label_place frame, radial, tangential;
};

// One level of the uncertainty map: its contour, as polylines through the frame, and the
// place of the label that names it (the label's centre).
struct contour_line {
    double level;  // [pixels] of sd_major
    bool valid;    // the contour of valid_below
    std::vector<std::vector<canvas_point>> lines;
    bool labelled;  // the line has a place for the label
    canvas_point label;
};

// A run of map cells in one band [canvas units].
struct band_cell {
    double x, y, width, height;
    int band;  // 0 (below the first level) to levels.size()
};

// Where the calibration is valid by its map.
enum class validity {
    no_map,   // no covariance: no map
    region,   // inside the contour of valid_below
    whole,    // the whole frame lies below valid_below
    nowhere,  // no grid point lies below it
};

struct fit_layout {
    double width, height;  // [canvas units] of the whole picture
    frame_panel frame;
    part_panel radial, tangential;
    std::vector<tick> column_ticks, row_ticks;  // along the frame panel's lower and left edges
    double frame_cols, frame_rows;              // [pixels] the frame drawn
    bool rows_known;                            // frame_rows given, not taken as 2 Cy
    double Cx, Cy;                              // [pixels] the image centre, as the panel takes it
    double centre_column, centre_row;           // [pixels] the image centre, as the camera gives it
    double class_step;                          // [pixels] width of an error class
    double magnification;                       // of the error vectors
    double bar_error;                           // [pixels] of error that the scale bar stands for
    double legend_left, legend_top;             // [canvas units]
    bool has_reach;                             // the lens folds back: the model has a reach
    double R_max;                               // [mm] that reach on the sensor
    bool reach_drawn;                           // its ellipse falls inside the panel
    double reach_rx, reach_ry;                  // [pixels] the ellipse's half axes
    error_summary figures;                      // [pixels] the title's mean and max
    int figure_points;                          // the points they are over

    // Drawn [canvas units]: the frame buffer's rectangle, the image centre, the reach's half
    // axes and the scale bar's length.
    double frame_x, frame_y, frame_width, frame_height;
    double centre_x, centre_y;
    double reach_width, reach_height;
    double bar_length;

    std::vector<plot_point> points;
    std::vector<outlier_mark> outliers;

    // The uncertainty map: its levels, ascending, with their contours, and its bands.
    validity valid;
    double valid_below;       // [pixels]
    double map_min, map_max;  // [pixels] of sd_major over the grid
    std::vector<contour_line> contours;
    std::vector<band_cell> cells;
};

// The length of a clamped vector as the picture writes it beside it ("2900 px").
std::string vector_length_text(double error);

// The layout of the camera's fit to the points, from their residuals (one for each point).
fit_layout lay_out_fit(const camera& cam, std::span<const point> points,
                       std::span<const residual> residuals, const fit_labels& labels);

// The 1-2-5 steps (..., 0.1, 0.2, 0.5, 1, 2, 5, 10, ...): the smallest step not below v and the
// largest step not above v, for a finite v > 0; 1 for any other v.
double step_at_least(double v);
double step_at_most(double v);

// The smallest number of two significant digits not below v, for a finite v > 0; v otherwise.
double two_digits_at_least(double v);

// The width [canvas units] of a label of the given number of characters, 10 canvas units high.
inline constexpr double kLabelCharWidth = 6.5;
inline constexpr double kLabelHeight = 11;

// Places for labels of widths[k] canvas units, one beside each anchor, that overlap neither
// each other nor any anchor's ring of radius ring, within the box (left, top, right, bottom)
// when there is room: for each anchor in turn, the first free place on rings of growing radius
// around it.
std::vector<label_place> place_labels(std::span<const label_place> anchors,
                                      std::span<const double> widths, double ring, double left,
                                      double top, double right, double bottom);

}  // namespace rigcal::detail
