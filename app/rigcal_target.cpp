// SPDX-License-Identifier: MIT
// rigcal-target: a target file's boards for printing, and the world points of their corners.
#include <cstdio>

#include "app/target.h"

int main(int argc, char** argv) {
    return rigcal::cli::run_target(argc, argv, stdout, stderr);
}
