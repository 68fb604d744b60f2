// SPDX-License-Identifier: MIT
// rigcal-diff: how far two calibrations of one camera differ in projection over the frame.
#include <cstdio>

#include "app/diff.h"

int main(int argc, char** argv) {
    return rigcal::cli::run_diff(argc, argv, stdout, stderr);
}
