// SPDX-License-Identifier: MIT
// The report of a calibration, as text for people: a header naming the mode and the camera,
// the data file line, the constants, the warnings of clamped points, the four accuracy statistics
// and, in the full modes, the section of standard deviations.
//
// The report is written in parts, since a run prints each as soon as it has it: the header
// before the data file is read, the data file line once it is read, and the rest once the
// points are calibrated. A run that fails ends with its message after the parts it reached.
// Whether every write arrived is for the caller to check on the stream.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "rigcal/types.h"

namespace rigcal::detail {

// What the calibration refined, as the header and the picture name it.
const char* mode_text(mode how);

// The refusal of count points for a full or robust calibration, which needs at least fewest
// (rigcal.h, too_few_points_message).
std::string too_few_points_text(mode how, bool robust, std::size_t count, int fewest);

void print_header(std::FILE* out, const std::string& camera_name, mode how);
void print_data_line(std::FILE* out, const std::string& data_name, int point_count);
// The data line of a calibration, or of each of its views (by the view's name).
void print_data_lines(std::FILE* out, const calibration& c, const std::string& data_name);

// f, kappa1, the translation, the angles in degrees, the rotation matrix, sx, the image centre
// and Tz / f.
// With a lens of kappa2 too, the line of kappa2 follows that of kappa1.
void print_constants(std::FILE* out, const camera& c, lens_model lens = lens_model::radial_kappa1);

// The focal length in pixels of the frame (fx = sx f / pixel_dx, fy = f / pixel_dy), for a
// camera whose pixel pitch is nominal, with a blank line after it as every section has.
void print_focal_in_pixels(std::FILE* out, const camera& c);

// The three-line warning of a point clamped at the lens's reach, with the blank line before
// it.
void print_barrel_warning(std::FILE* out, const barrel_warning& warning);

// The four accuracy statistics, each after its heading; the clamp warnings of the
// first come before the first heading.
void print_accuracy(std::FILE* out, const statistics& s);

// The full modes' section after the statistics: where the start came from, a fit that did not
// converge, and the standard deviations or why there are none.
void print_deviations(std::FILE* out, const calibration& c);

// What a larger model would gain (the image centre, kappa2), a line each where it pays.
void print_misfit(std::FILE* out, const fit_diagnostics& d);

// Everything after the data file line.
void print_results(std::FILE* out, const calibration& c);

// The option of rigcal's that a remedy is in the report's advice ("--fit-center"); "" for a
// remedy that no option gives.
const char* remedy_option(remedy r);

}  // namespace rigcal::detail
