// SPDX-License-Identifier: MIT
// Reader of camera files: the name and the sensor and frame-buffer geometry of a camera that no
// preset describes, as plain text.
//
//   # a comment: '#' starts one anywhere on a line
//   name        = 768 x 576, 8.08 um     the text the report prints after "camera type: "
//   sensor_cols = 768                    sensor elements along a line
//   frame_cols  = 768                    frame-buffer pixels along a line
//   sensor_dx   = 0.00808                [mm] pitch of the sensor elements along x
//   sensor_dy   = 0.00808                [mm] pitch of the sensor elements along y
//   pixel_dy    = 0.00808                [mm] optional, default sensor_dy: height of one
//                                        frame-buffer line on the sensor
//   Cx          = 384                    [pixels] image centre, frame-buffer column
//   Cy          = 288                    [pixels] image centre, frame-buffer row
//   frame_rows  = 576                    optional: frame-buffer lines
//
// One "key = value" a line, keys as written here (case counts), each at most once, in any
// order; blank lines and white space around keys and values are allowed. Numbers are read as
// in the data file (formats/number.h), so a decimal gives the double it names. sensor_cols,
// frame_cols and frame_rows are counts: positive whole numbers. sensor_dx, sensor_dy and
// pixel_dy are positive. The centre lies in the frame, bounds included: 0 <= Cx <= frame_cols,
// and 0 <= Cy, Cy <= frame_rows when frame_rows is given.
//
// The geometry is derived as the presets derive theirs: pixel_dx = sensor_dx * sensor_cols *
// (1 / frame_cols), in that order. A file with a preset's numbers therefore gives
// that preset's geometry bit for bit.
#pragma once

#include <cstddef>
#include <string_view>

#include "rigcal/types.h"

namespace rigcal::detail {

// The longest name a camera file may give [bytes].
inline constexpr std::size_t kMaxCameraNameSize = 255;

// A larger file is refused before it is read to its end.
inline constexpr std::size_t kMaxCameraFileSize = 64 * 1024;

// Reads the camera file at path. Throws error when the file cannot be opened or read or
// is a directory ("unable to open camera file \"PATH\"\n"), and for any fault of its contents
// (see parse_camera_file). The messages name no program: the caller puts its own name and
// ": " before them.
camera_model read_camera_file(const char* path);

// Reads the text of a camera file; path only names it in the messages. Throws error,
// with the message "camera file \"PATH\", line N: ...\n" for a fault of one line (no '=', no
// key, an unknown or repeated key, an empty or overlong name, a value that is not a finite
// number or not of its kind, a centre outside the frame, a NUL byte) and
// "camera file \"PATH\": ...\n" for a fault of the whole (more than kMaxCameraFileSize
// bytes, a missing key, a pixel width that comes out zero or infinite).
camera_model parse_camera_file(std::string_view text, const char* path);

}  // namespace rigcal::detail
