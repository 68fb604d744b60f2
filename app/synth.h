// SPDX-License-Identifier: MIT
// One invocation of rigcal-synth: the scene of the command line, its points as a data file on
// out, the true camera as a parameter dump on err or in the file of --truth, and the further
// points of --holdout.
#pragma once

#include <cstdio>

namespace rigcal::cli {

// Runs rigcal-synth with the command line argv[0 .. argc-1]; in is not read. Returns 0 after a
// complete run and -1 after an error, whose one message is then on err and nothing on out. The
// files of --truth and --holdout are put in place (see output_files.h) before the data is
// written.
int run_synth(int argc, const char* const* argv, std::FILE* in, std::FILE* out, std::FILE* err);

}  // namespace rigcal::cli
