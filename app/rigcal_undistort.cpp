// SPDX-License-Identifier: MIT
// rigcal-undistort: an image undistorted through a calibration.
#include <cstdio>

#include "app/undistort.h"

int main(int argc, char** argv) {
    return rigcal::cli::run_undistort(argc, argv, stdout, stderr);
}
