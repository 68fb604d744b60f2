// SPDX-License-Identifier: MIT
// rigcal-check: whether a stored calibration still holds, on a fresh data file of the camera.
#include <cstdio>

#include "app/check.h"

int main(int argc, char** argv) {
    return rigcal::cli::run_check(argc, argv, stdout, stderr);
}
