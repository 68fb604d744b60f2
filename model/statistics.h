// SPDX-License-Identifier: MIT
// How well a camera explains calibration points: four measures, each one error per point,
// available point by point and summarised over all points.
//
//   distorted_plane_error    projected vs observed pixel in the frame buffer          [pixels]
//   undistorted_plane_error  predicted vs observed point on the undistorted sensor plane,
//                            converted to pixels                                      [pixels]
//   object_space_error       distance in camera space between the point and the observed
//                            line of sight                                            [mm]
//   normalized_error         lateral offset at the point's depth divided by the standard
//                            deviation of a one-pixel quantisation error there        [none]
//
// mean and stddev (the sample standard deviation, one-pass form) of the per-point errors, max
// the largest, sse the plain sum of their squares. With no points every output is 0. The
// observed points are recomputed from the frame coordinates; the calibration's work arrays are
// not read. The distorted image plane error is summarised from the residuals, which the
// calibration computes once for the report, the CSV and the picture alike.
#pragma once

#include <span>
#include <vector>

#include "model/camera_model.h"
#include "rigcal/types.h"

namespace rigcal::detail {

// Point i projected through the camera, and its error in the frame buffer.
struct image_residual {
    double Xf, Yf;  // [pixels] projected column and row
    double dX, dY;  // [pixels] projected minus observed
    bool clamped;   // the projection was clamped at the reach, as clamp describes
    barrel_warning clamp;
};

image_residual distorted_plane_residual(const posed_camera& cam, const point& p);
double undistorted_plane_error_sq(const posed_camera& cam, const point& p);
double object_space_error_sq(const posed_camera& cam, const point& p);
double normalized_error_of(const posed_camera& cam, const point& p);

// The length of a point's error as the statistics take it [pixels].
double residual_length(double error_column, double error_row);

// A world point [mm], and the centroid of the points' world coordinates (not finite for none).
struct world_point {
    double x, y, z;
};
world_point world_centroid(std::span<const point> points);

// A residual's radial and tangential parts (residual::radial, residual::tangential) from the
// image centre (Cx, Cy), set in place.
void split_error(residual& r, double Cx, double Cy);

// Every point's residual, in the points' order, with a barrel_warning for each point that the
// model clamped (when warnings is not null).
std::vector<residual> image_residuals_of(const posed_camera& cam, std::span<const point> points,
                                         std::vector<barrel_warning>* warnings = nullptr);

// The distorted image plane error summarised from the residuals of image_residuals_of.
error_summary distorted_plane_error(std::span<const residual> residuals);
// The same over the residuals marked in kept (of the same size).
error_summary distorted_plane_error(std::span<const residual> residuals,
                                    const std::vector<bool>& kept);
error_summary undistorted_plane_error(const posed_camera& cam, std::span<const point> points);
error_summary object_space_error(const posed_camera& cam, std::span<const point> points);
double normalized_error(const posed_camera& cam, std::span<const point> points);

// All four measures, as the report prints them, from the residuals of image_residuals_of and
// the clamp warnings it gave. With kept, points holds the points marked there alone, and the
// residuals (of every point) count where kept marks them.
statistics measure_accuracy(const posed_camera& cam, std::span<const point> points,
                            std::span<const residual> residuals,
                            std::vector<barrel_warning> warnings,
                            const std::vector<bool>* kept = nullptr);

// A fit's statistics, set in c from its camera (c.result) and c.inliers, the points it kept:
// every point's residual (c.residuals), computed once for every output; the four measures over
// the inliers, with their clamp warnings alone (c.accuracy); under a robust fit the distorted
// image plane error of every point (c.robust.all_points). Where some points are rejected,
// *inliers receives the points kept, in order (left as it is otherwise).
void measure_fit(calibration& c, std::span<const point> points, std::vector<point>* inliers);

// One view's statistics in a calibration of several, set in v from its camera and kept (point by
// point, nonzero for an inlier): its residuals, inliers and outliers, the four measures over its
// inliers with their clamp warnings alone, and its rms.
void measure_view(view_calibration& v, const posed_camera& cam, std::span<const point> points,
                  std::span<const char> kept);

// The statistics of a calibration of several views from its views' (c.views, each measured):
// the points, residuals and inliers of every view in their order, the clamp warnings of each,
// the three error summaries and the normalized error over every inlier, and under a robust fit
// the distorted image plane error of every point.
void measure_views(calibration& c);

// The points that a calibration rejected, by index from 0, ascending.
std::vector<int> outliers_of(const calibration& c);

// Each view's own points (a calibration of several views) out of points: the kept views' points
// one after another, or every view's, the views set aside among them (view_calibration's
// first_point); empty when points are neither.
std::vector<std::vector<point>> view_points(const calibration& c, std::span<const point> points);

// The points of a calibration's residuals file: of several views, the kept views' own points
// (gathered in kept), whether points hold the views set aside or not; else points itself.
std::span<const point> rows_of_kept_views(const calibration& c, std::span<const point> points,
                                          std::vector<point>& kept);

// The calibration's residuals, or the points' residuals computed afresh for a calibration put
// together by hand (whose residuals are not those of the points).
std::vector<residual> residuals_for(const calibration& c, std::span<const point> points);

}  // namespace rigcal::detail
