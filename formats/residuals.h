// SPDX-License-Identifier: MIT
// The residuals of a fit, point by point, as CSV: what the distorted image plane error of the
// report summarises, one row per calibration point.
//
// A header line, then one row per point in file order:
//
//   point             number of the point, from 1 in file order
//   x, y, z           world coordinates [mm]
//   column, row       where the point was seen in the frame buffer [pixels]
//   projected_column, projected_row
//                     where the camera projects it, through the forward model [pixels]
//   error_column, error_row
//                     projected minus seen [pixels]
//   error             length of that error [pixels]: its mean and largest value over the rows
//                     are the report's distorted image plane mean and max
//   outlier           with a robust fit only: 1 for a rejected point, 0 for the others
//   radial, tangential
//                     the error split along the direction from the image centre to the
//                     projected pixel (positive outward) and across it (positive a quarter turn
//                     on, from the column axis towards the row axis) [pixels]; hypot of the two
//                     is error
//
// Every number is written in the shortest form that reads back to the same double; lines end
// in "\n".
#pragma once

#include <cstdio>
#include <span>

#include "rigcal/types.h"

namespace rigcal::detail {

inline constexpr const char* RESIDUALS_HEADER =
    "point,x,y,z,column,row,projected_column,projected_row,error_column,error_row,error,radial,"
    "tangential\n";

// Writes the CSV of the points and their residuals (one for each point) to out. Whether every
// write arrived is for the caller to check on the stream.
void write_residuals_csv(std::FILE* out, std::span<const point> points,
                         std::span<const residual> residuals);

// The same with the column "outlier" after error, 1 for a point that the robust fit rejected
// and 0 for the others; outliers holds their indices (from 0), ascending.
void write_residuals_csv(std::FILE* out, std::span<const point> points,
                         std::span<const residual> residuals, std::span<const int> outliers);

// The CSV of several views' points, one view after another (view_points[k] points in view k):
// the column "view" (from 1) first, and "point" counted from 1 in each view's file; with
// robust, the column "outlier" as above (outliers over all the points, ascending).
void write_views_residuals_csv(std::FILE* out, std::span<const point> points,
                               std::span<const residual> residuals, std::span<const int> outliers,
                               bool robust, std::span<const int> view_points);

// The CSV of a calibration's points and residuals (rigcal.h, write_residuals): of each of its
// views one after another where it has several, with the column "outlier" under a robust fit;
// outliers holds the indices (from 0) that the robust fit rejected, ascending.
void write_calibration_residuals(std::FILE* out, const calibration& c,
                                 std::span<const point> points, std::span<const residual> residuals,
                                 std::span<const int> outliers);

}  // namespace rigcal::detail
