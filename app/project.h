// SPDX-License-Identifier: MIT
// One invocation of rigcal-project: the calibration read from its dump or JSON file, then the lines
// of the input turned one by one into pixels (x y z to column row) or, with --rays, into lines of
// sight (column row to cx cy cz dx dy dz).
#pragma once

#include <cstdio>

namespace rigcal::cli {

// Runs rigcal-project with the command line argv[0 .. argc-1], reading lines from in and
// writing one line to out for each. Returns 0 when every line was used, -1 otherwise: after a
// message on err naming the line that could not be used (the lines before it have their
// output, and nothing further is written), or the calibration or the command line.
int run_project(int argc, const char* const* argv, std::FILE* in, std::FILE* out, std::FILE* err);

}  // namespace rigcal::cli
