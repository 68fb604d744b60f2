// One invocation of rigcal: command line, camera preset or camera file, data file, calibration,
// report.
#pragma once

#include <cstdio>

#include "calib/context.h"

// A file of --residuals or --plot: the path as the user named it, for the title and messages,
// and the stream that receives it; a null stream is a file not asked for.
struct view_file {
    const char* path = nullptr;
    std::FILE* stream = nullptr;
};

// Which calibration a run makes: the plain one, or the full refinement after it, with or
// without the image centre.
enum class calibration_mode { plain, full, full_with_center };

// The first line of the report for the mode, with the blank line before it.
const char* report_title(calibration_mode mode);

struct view_files {
    const char* program = "rigcal";  // for the messages
    view_file residuals;             // CSV of the residuals
    view_file plot;                  // SVG picture of the fit
    double frame_rows = 0;           // of the camera file, for the picture; 0 when not known
};

// The run after the header: reads the points from the open stream data into ctx (whose camera
// is set), prints the data-file summary line naming data_name, calibrates in the mode, writes
// the report to err, the files of views that are asked for, and the parameter dump, last, to
// out. Throws calib_error, "PROGRAM: unable to write \"PATH\": REASON\n" when a file of views
// could not be written (before the dump).
void run_calibration(calib_context& ctx, std::FILE* data, const char* data_name, std::FILE* out,
                     std::FILE* err, calibration_mode mode = calibration_mode::plain,
                     const view_files& views = {});

// Runs rigcal with the command line argv[0 .. argc-1] (program name, options, data file, camera
// type). The report goes to err and the parameter dump, written last, to out. Returns the exit
// status: 0 after a complete run, -1 after an error, whose message is then the last text on
// err; out is then left empty. A write to out or err that fails is an error too. The files of
// --residuals and --plot appear at their paths only after a complete run; before anything is
// printed, a path that cannot be written is an error.
int run_rigcal(int argc, const char* const* argv, std::FILE* out, std::FILE* err);
