// SPDX-License-Identifier: MIT
// One invocation of rigcal: command line, camera preset or camera file, data file, calibration,
// report, output files. The run uses the library through its public header alone.
#pragma once

#include <cstdio>
#include <vector>

#include "rigcal/rigcal.h"

namespace rigcal::cli {

// The points of a data file and their calibration.
struct fitted_data {
    std::vector<rigcal::point> points;
    rigcal::calibration fit;
};

// The run after the header up to the dump: reads the points from the open stream data, prints
// the data-file summary line naming data_name, calibrates the points as the camera sees them in
// the mode and writes the rest of the report to err. Throws rigcal::error.
fitted_data fit_data(const rigcal::camera_model& camera, rigcal::mode how, std::FILE* data,
                     const char* data_name, std::FILE* err);
fitted_data fit_data(const rigcal::camera_model& camera, const rigcal::calibration_options& options,
                     std::FILE* data, const char* data_name, std::FILE* err);

// The message of a failed run of rigcal with its advice for the error's code, in brackets at
// the end of the message's last line: a Ty that the plain mode cannot determine ("move the world
// origin, or calibrate with rigcal --full") and gross errors that a robust start overcomes ("try
// rigcal --robust").
// The views of several data files read, each file's line of the report written as it is read,
// and calibrated together (rigcal::calibrate_views); the points are every view's in order.
fitted_data fit_views(const rigcal::camera_model& camera,
                      const rigcal::calibration_options& options,
                      const std::vector<const char*>& paths, const char* program, std::FILE* err);

std::string with_advice(const rigcal::error& e, const rigcal::calibration_options& options);

// Runs rigcal with the command line argv[0 .. argc-1] (program name, options, data file, camera
// type). The report goes to err and the parameter dump, written last, to out; in is not read.
// Returns the exit status: 0 after a complete run, -1 after an error, whose message is then the
// last text on err; out is then left empty. A write to out or err that fails is an error too.
// The files of --residuals, --plot, --json, --opencv and --ros are written once the calibration has
// succeeded and put in place once the dump has arrived (see output_files.h); before anything is
// printed, a
// path that cannot be written is an error.
int run_rigcal(int argc, const char* const* argv, std::FILE* in, std::FILE* out, std::FILE* err);

}  // namespace rigcal::cli
