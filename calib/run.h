// One invocation of rigcal: command line, camera preset, data file, calibration, report.
#pragma once

#include <cstdio>

// Runs rigcal with the command line argv[0 .. argc-1] (program name, data file, camera type).
// The report goes to err and the parameter dump, written last, to out. Returns the exit
// status: 0 after a complete run, -1 after an error, whose message is then the last text on
// err; out is then left empty.
int run_rigcal(int argc, const char* const* argv, std::FILE* out, std::FILE* err);
