// SPDX-License-Identifier: MIT
// rigcal-project: uses a calibration. Reads world points from standard input and prints the
// frame-buffer pixel at which the calibrated camera sees each; with --rays, reads pixels and
// prints the line of sight of each, the camera centre and the unit direction in world
// coordinates.
#include <cstdio>

#include "app/project.h"

int main(int argc, char** argv) {
    return rigcal::cli::run_project(argc, argv, stdin, stdout, stderr);
}
