// SPDX-License-Identifier: MIT
// rigcal-detect: the calibration points of a target's boards found in a photo.
#include <cstdio>

#include "app/detect.h"

int main(int argc, char** argv) {
    return rigcal::cli::run_detect(argc, argv, stdout, stderr);
}
