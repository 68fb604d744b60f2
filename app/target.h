// SPDX-License-Identifier: MIT
// One invocation of rigcal-target: the boards of a target file for printing, as PNG images and
// SVG pictures in a folder, and the world point of every corner on standard output.
#pragma once

#include <cstdio>

namespace rigcal::cli {

// Runs rigcal-target with the command line argv[0 .. argc-1]. Returns 0 after a complete run
// and -1 after an error, whose one message is then on err and nothing on out; the board files
// are put in place (see output_files.h) before the corners are written.
int run_target(int argc, const char* const* argv, std::FILE* out, std::FILE* err);

}  // namespace rigcal::cli
