// SPDX-License-Identifier: MIT
// The parameter dump, the 19 numbers that rigcal writes to standard output, written and read
// back into the camera it describes: the sensor and frame-buffer geometry (lines 1 to 9), f,
// kappa1, Tx, Ty, Tz and the angles Rx, Ry, Rz in radians (lines 10 to 17), kappa2 (line
// 18, 0 unless a calibration fitted it) and one reserved value, 0 (line 19); a camera with
// the decentering terms has p1 and p2 on lines 20 and 21 (a dump of 19 lines has them 0).
//
// The numbers are read as in the data file (formats/number.h), one to a line as rigcal writes
// them; blank lines and white space around a number are allowed. A dump holds the angles, as
// the camera does. The camera then passes the checks that the JSON reader makes too
// (formats/camera_check.h): the sizes (lines 1 to 6), sx and f positive, pixel_dx made of the
// sensor's sizes, the centre within 100 frame widths, the angles within two turns.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string_view>

#include "rigcal/types.h"

namespace rigcal::detail {

// A larger file is refused before it is read to its end.
inline constexpr std::size_t kMaxDumpFileSize = 64 * 1024;

// Reads the dump at path. Throws error when the file cannot be opened or read or is a
// directory ("unable to open calibration \"PATH\"\n"), and for any fault of its contents (see
// parse_dump). The messages name no program: the caller puts its own name and ": " before them.
camera read_dump_file(const char* path);

// Reads the text of a dump; path only names it in the messages. Throws error with
// "calibration \"PATH\", line N: ...\n" for a line that is not one number, a value that the
// camera's checks refuse, text after the 21st value or a 20th without a 21st, and
// "calibration \"PATH\": ...\n" for a text that ends before the 19th value or is too large.
camera parse_dump(std::string_view text, const char* path);

// 19 lines of "%17.10le": the nine camera parameters, f, kappa1, Tx, Ty, Tz, Rx, Ry, Rz
// (radians), kappa2 and the reserved value 0; then p1 and p2 where either is not 0.
void write_dump(std::FILE* out, const camera& c);

}  // namespace rigcal::detail
