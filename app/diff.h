// SPDX-License-Identifier: MIT
// One invocation of rigcal-diff: two calibrations of one camera (JSON files of a full mode)
// compared in projection over the frame.
#pragma once

#include <cstdio>

namespace rigcal::cli {

// Runs rigcal-diff with the command line argv[0 .. argc-1]. The figures and the verdict go to
// out, a refusal's message to err. Returns 0 when the two are the same camera within what
// their covariances allow, 1 when they differ, -1 (exit status 255) for a refused input; the
// --json file is written, staged, only after a verdict.
int run_diff(int argc, const char* const* argv, std::FILE* out, std::FILE* err);

}  // namespace rigcal::cli
