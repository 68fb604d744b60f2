// Reader of a parameter dump, the 19 numbers that rigcal writes to standard output, back into
// the camera it describes: the sensor and frame-buffer geometry (lines 1 to 9), f, kappa1, Tx,
// Ty, Tz and the angles Rx, Ry, Rz in radians (lines 10 to 17), and the two reserved values.
//
// The numbers are read as in the data file (calib/number.h), one to a line as rigcal writes
// them; blank lines and white space around a number are allowed. A dump holds the angles, not
// the rotation matrix: the matrix is rebuilt from them (rotation_from_angles), and may differ
// in the last bit from the one the calibration printed. The sizes (lines 1 to 6), sx and f must
// be positive, since no camera has them otherwise.
#pragma once

#include <cstddef>
#include <string_view>

#include "calib/camera.h"

// A larger file is refused before it is read to its end.
inline constexpr std::size_t MAX_DUMP_FILE_SIZE = 64 * 1024;

// Reads the dump at path. Throws calib_error when the file cannot be opened or read or is a
// directory ("unable to open calibration \"PATH\"\n"), and for any fault of its contents (see
// parse_dump). The messages name no program: the caller puts its own name and ": " before them.
camera read_dump_file(const char* path);

// Reads the text of a dump; path only names it in the messages. Throws calib_error with
// "calibration \"PATH\", line N: ...\n" for a line that is not one number, a value that is not
// finite or not positive where it must be, or text after the 19th value, and
// "calibration \"PATH\": ...\n" for a text that ends before the 19th value or is too large.
camera parse_dump(std::string_view text, const char* path);
