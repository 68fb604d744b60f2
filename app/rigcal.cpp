// SPDX-License-Identifier: MIT
// rigcal: calibrates a camera from one image of a three-dimensional calibration target.
#include <cstdio>

#include "app/run.h"

int main(int argc, char** argv) {
    return rigcal::cli::run_rigcal(argc, argv, stdin, stdout, stderr);
}
