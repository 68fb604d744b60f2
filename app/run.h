// One invocation of rigcal: command line, camera preset, data file, calibration, report.
#pragma once

#include <cstdio>

#include "calib/context.h"

// Which calibration a run makes: the plain one, or the full refinement after it, with or
// without the image centre.
enum class calibration_mode { plain, full, full_with_center };

// The first line of the report for the mode, with the blank line before it.
const char* report_title(calibration_mode mode);

// The run after the header: reads the points from the open stream data into ctx (whose camera
// is set), prints the data-file summary line naming data_name, calibrates, and writes the
// report to err and the parameter dump, last, to out. Throws calib_error.
void run_calibration(calib_context& ctx, std::FILE* data, const char* data_name, std::FILE* out,
                     std::FILE* err, calibration_mode mode = calibration_mode::plain);

// Runs rigcal with the command line argv[0 .. argc-1] (program name, data file, camera type).
// The report goes to err and the parameter dump, written last, to out. Returns the exit
// status: 0 after a complete run, -1 after an error, whose message is then the last text on
// err; out is then left empty. A write to out or err that fails is an error too.
int run_rigcal(int argc, const char* const* argv, std::FILE* out, std::FILE* err);
