// SPDX-License-Identifier: MIT
// One invocation of rigcal-detect: the corners of a target's boards found in a photo, as a
// data file on standard output, an account of what was found on standard error, and the
// picture of --overlay; with --out DIR, a data file for each image of several in DIR and a line
// for each on standard error.
#pragma once

#include <cstdio>

namespace rigcal::cli {

// Runs rigcal-detect with the command line argv[0 .. argc-1]. Returns 0 after a complete run
// and -1 after an error (fewer than 7 corners found among them; with --out, in every image),
// whose one message is then on err and nothing on out (nor in DIR); with --out, 1 where some
// images gave their data files and the others none.
int run_detect(int argc, const char* const* argv, std::FILE* out, std::FILE* err);

}  // namespace rigcal::cli
