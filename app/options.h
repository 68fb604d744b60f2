// SPDX-License-Identifier: MIT
// rigcal's command line: [OPTIONS] DATAFILE TYPE, or [OPTIONS] --camera FILE DATAFILE.
//
// Options are the arguments that begin with "--", wherever they stand, read by the parser of
// app/cli.h that rigcal-synth and rigcal-project share; "-h" is --help, and "--" itself ends
// the options, so that every argument after it is a plain argument. An option that takes a value
// takes it as the next argument or after "=" ("--plot fit.svg", "--plot=fit.svg"). The plain
// arguments are the data file and the camera type, in that order; more are ignored, as they
// always were. With --camera the camera file takes the place of the camera type, and the data
// file is the one plain argument. Without options the command line means exactly what it
// always meant. --frame COLSxROWS takes the place of the camera type as --camera does.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "app/cli.h"
#include "app/outputs.h"

namespace rigcal::cli {

struct command_line {
    const char* program = "rigcal";
    const char* data_path = nullptr;  // the first view's data file
    // Every view's data file, in order: in a full mode every plain argument before the camera
    // type (every plain argument with --camera), otherwise the one data file.
    std::vector<const char*> data_paths;
    const char* camera_type = nullptr;  // null when camera_path is given
    const char* camera_path = nullptr;  // the camera file of --camera
    const char* frame = nullptr;        // --frame COLSxROWS: a camera known by its frame
    bool help = false;
    bool version = false;
    // The output files asked for (--residuals FILE, --plot FILE, ... of app/outputs.h), each
    // once, in the order first given: an option given again names its file anew.
    struct output_file {
        const output_format* format;
        const char* path;
    };
    std::vector<output_file> outputs;
    // --valid-below PX: the picture's valid region, where the intrinsics' uncertainty is below
    double valid_below = rigcal::default_valid_below;
    // --opencv-model auto|plumb_bob|rational: the distortion model of the exports
    rigcal::distortion_choice distortion = rigcal::distortion_choice::automatic;
    bool full = false;        // --full: refine every parameter after the plain calibration
    bool fit_center = false;  // --fit-center: --full, and the image centre too
    // --kappa2: a full mode with the lens of the second radial term
    rigcal::lens_model lens = rigcal::lens_model::radial_kappa1;
    bool tangential = false;  // --tangential: p1, p2 fitted too
    bool robust = false;      // --robust: a full mode with outliers rejected
};

// Reads argv[0 .. argc-1]. Throws usage_error for an unknown option, an option without its
// value or with a value it does not take, an option given twice that may be given once, a
// camera file together with a camera type or without a data file, and for fewer than two
// plain arguments without a camera file (then the text is the syntax line alone).
command_line parse_command_line(int argc, const char* const* argv);

// The usage summary of every option, for --help.
std::string usage_text(const char* program);

}  // namespace rigcal::cli
