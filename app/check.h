// SPDX-License-Identifier: MIT
// One invocation of rigcal-check: a stored calibration (a JSON file of a full mode) judged on a
// fresh data file of the same camera and target.
#pragma once

#include <cstdio>

namespace rigcal::cli {

// Runs rigcal-check with the command line argv[0 .. argc-1]. The figures and the verdict go to
// out, a refusal's message to err. Returns 0 when the calibration is consistent with the new
// points, 1 when it drifted, -1 (exit status 255) for a refused input; the --json file is
// written, staged, only after a verdict.
int run_check(int argc, const char* const* argv, std::FILE* out, std::FILE* err);

}  // namespace rigcal::cli
