// SPDX-License-Identifier: MIT
// One invocation of rigcal-undistort: an image undistorted through a calibration, as a PNG
// file, and with --maps the two remap arrays of OpenCV.
#pragma once

#include <cstdio>

namespace rigcal::cli {

// Runs rigcal-undistort with the command line argv[0 .. argc-1]. Returns 0 after a complete
// run and -1 after an error, whose one message is then on err and nothing on out; the files
// are put in place (see output_files.h) before the view's line is written.
int run_undistort(int argc, const char* const* argv, std::FILE* out, std::FILE* err);

}  // namespace rigcal::cli
