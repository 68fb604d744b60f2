// SPDX-License-Identifier: MIT
// One invocation of rigcal: command line, camera preset or camera file, data file, calibration,
// report, output files. The run uses the library through its public header alone.
#pragma once

#include <cstdio>
#include <vector>

#include "rigcal/rigcal.h"

namespace rigcal::cli {

// A file of --residuals or --plot: the path as the user named it, for the title and messages,
// and the stream that receives it; a null stream is a file not asked for.
struct view_file {
    const char* path = nullptr;
    std::FILE* stream = nullptr;
};

struct view_files {
    const char* program = "rigcal";                    // for the messages
    view_file residuals;                               // CSV of the residuals
    view_file plot;                                    // SVG picture of the fit
    view_file json;                                    // the calibration as JSON
    view_file opencv;                                  // the vision library's YAML file
    view_file ros;                                     // camera_info YAML
    double valid_below = rigcal::default_valid_below;  // [pixels] the picture's valid region
};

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

// The run after the header: reads the points from the open stream data, prints the data-file
// summary line naming data_name, calibrates the points as the camera sees them in the mode,
// writes the rest of the report to err, the files of views that are asked for, and the
// parameter dump, last, to out. Throws rigcal::error, "PROGRAM: unable to write \"PATH\":
// REASON\n" when a file of views could not be written (before the dump).
void run_calibration(const rigcal::camera_model& camera, rigcal::mode how, std::FILE* data,
                     const char* data_name, std::FILE* out, std::FILE* err,
                     const view_files& views = {});
// The same with the options of the full modes (--kappa2, --robust).
void run_calibration(const rigcal::camera_model& camera, const rigcal::calibration_options& options,
                     std::FILE* data, const char* data_name, std::FILE* out, std::FILE* err,
                     const view_files& views = {});

// The message of a failed run of rigcal with its advice for the error's code, in brackets at
// the end of the message's last line: a Ty that the plain mode cannot determine ("move the world
// origin, or calibrate with rigcal --full") and gross errors that a robust start overcomes ("try
// rigcal --robust").
std::string with_advice(const rigcal::error& e, const rigcal::calibration_options& options);

// Runs rigcal with the command line argv[0 .. argc-1] (program name, options, data file, camera
// type). The report goes to err and the parameter dump, written last, to out; in is not read.
// Returns the exit status: 0 after a complete run, -1 after an error, whose message is then the
// last text on err; out is then left empty. A write to out or err that fails is an error too.
// The files of --residuals, --plot, --json, --opencv and --ros are written once the calibration has
// succeeded and put in place before the dump (see output_files.h); before anything is printed, a
// path that cannot be written is an error.
int run_rigcal(int argc, const char* const* argv, std::FILE* in, std::FILE* out, std::FILE* err);

}  // namespace rigcal::cli
