// The picture of a fit: an SVG file that shows where a camera's error is.
//
// The left panel is the frame buffer (columns 0 to frame_cols, rows 0 to the frame's row
// count, widened to take in every point) with the image centre marked. Each calibration point
// is a dark mark where it was seen, with its error vector drawn from it towards where the
// camera projects it, magnified by the stated factor; a scale bar gives the length of a
// vector in pixels of error. Vectors are coloured by the error's length in five classes of
// equal width, the legend gives them. With kappa1 < 0 the barrel limit, the radius
// R_max = sqrt(-1 / (3 kappa1)) mm on the sensor beyond which the distortion folds back, is
// drawn as the ellipse it makes in the frame buffer (columns scale by sx / pixel_dx, rows by
// 1 / pixel_dy) where it falls inside the panel. The lower panel plots each point's error
// length against its distance from the image centre: a trend there says that the distortion
// model does not fit. The title gives the data file, the camera, the mode and the distorted
// image plane error's mean and largest value exactly as the report prints them ("%.6lf").
//
// The file is self-contained (no scripts, fonts, links or images), valid XML in UTF-8, with
// coordinates rounded to 2 decimals and no filters, so it opens at once for 500 points. Each
// point's mark is a circle of class "point" and id "pN", its vector a line of id "vN" and its
// dot in the lower panel a circle of class "residual" and id "rN", N counted from 1 in file
// order; the left panel's extent is the rect of id "frame-panel".
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "calib/camera.h"
#include "calib/points.h"

// What the picture says about the run besides the camera and the points.
struct fit_labels {
    std::string data_file;    // the data file as it was named
    std::string camera_type;  // the camera's name
    std::string mode;         // what the calibration refined
    double frame_rows = 0;    // [pixels] rows of the frame buffer; 0 when unknown: 2 Cy
    // The points that a robust fit rejected, by their index (from 0), ascending: each is
    // ringed (a circle of class "outlier", id "oN") and labelled with its number N.
    std::vector<int> outliers;
};

// Writes the picture of the camera's fit to the points. Whether every write arrived is for
// the caller to check on the stream.
void write_fit_svg(std::FILE* out, const camera& cam, const calibration_data& data,
                   const fit_labels& labels);

// Text made safe for XML character data and attribute values: & < > " ' escaped, bytes that
// are not valid UTF-8 and characters that XML does not allow (control characters other than
// tab, line feed and carriage return; U+FFFE, U+FFFF) replaced by U+FFFD.
std::string xml_text(std::string_view text);

// The 1-2-5 steps (..., 0.1, 0.2, 0.5, 1, 2, 5, 10, ...): the smallest step not below v and the
// largest step not above v, for a finite v > 0; 1 for any other v.
double step_at_least(double v);
double step_at_most(double v);
