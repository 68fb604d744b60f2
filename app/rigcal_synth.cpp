// SPDX-License-Identifier: MIT
// rigcal-synth: writes a calibration data file as a known camera sees a known target, through
// rigcal's own forward camera model. The true parameters go to standard error, or to the file
// given with --truth, in the format of rigcal's parameter dump. --holdout writes further points
// of the same target, noise-free, to a second data file.
#include <cstdio>

#include "app/synth.h"

int main(int argc, char** argv) {
    return rigcal::cli::run_synth(argc, argv, stdin, stdout, stderr);
}
