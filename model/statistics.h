// How well the calibrated camera explains its own calibration points: four measures, each one
// error per point summarised over all points of the context.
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
// not read. distorted_plane_error projects the points through the forward model, which may
// write its barrel-limit warning to the given stream.
#pragma once

#include <cstdio>

#include "calib/context.h"

void distorted_plane_error(const calib_context& ctx, double* mean, double* stddev, double* max,
                           double* sse, std::FILE* warnings);
void undistorted_plane_error(const calib_context& ctx, double* mean, double* stddev, double* max,
                             double* sse);
void object_space_error(const calib_context& ctx, double* mean, double* stddev, double* max,
                        double* sse);
void normalized_error(const calib_context& ctx, double* mean);
