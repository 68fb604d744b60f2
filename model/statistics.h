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
// not read. distorted_plane_error projects the points through the forward model and hands back
// a barrel_warning for each point that the model clamped, in point order.
#pragma once

#include <vector>

#include "calib/camera.h"
#include "calib/points.h"
#include "model/camera_model.h"

// Point i projected through the camera, and its error in the frame buffer.
struct image_residual {
    double Xf, Yf;  // [pixels] projected column and row
    double dX, dY;  // [pixels] projected minus observed
    bool clamped;   // the projection was clamped at the barrel limit, as clamp describes
    barrel_warning clamp;
};

image_residual distorted_plane_residual(const camera& cam, const calibration_data& data, int i);
double undistorted_plane_error_sq(const camera& cam, const calibration_data& data, int i);
double object_space_error_sq(const camera& cam, const calibration_data& data, int i);
double normalized_error_of(const camera& cam, const calibration_data& data, int i);

void distorted_plane_error(const camera& cam, const calibration_data& data, double* mean,
                           double* stddev, double* max, double* sse,
                           std::vector<barrel_warning>* warnings = nullptr);
void undistorted_plane_error(const camera& cam, const calibration_data& data, double* mean,
                             double* stddev, double* max, double* sse);
void object_space_error(const camera& cam, const calibration_data& data, double* mean,
                        double* stddev, double* max, double* sse);
void normalized_error(const camera& cam, const calibration_data& data, double* mean);

struct error_summary {
    double mean, stddev, max, sse;
};

// All four measures, as the report prints them.
struct accuracy_statistics {
    std::vector<barrel_warning> warnings;  // of the distorted image plane error
    error_summary distorted;               // [pixels]
    error_summary undistorted;             // [pixels]
    error_summary object_space;            // [mm]
    double normalized;
};

accuracy_statistics measure_accuracy(const camera& cam, const calibration_data& data);
