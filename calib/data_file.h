// Reader of the calibration data file.
//
// The file is plain text: for each point five numbers, world x, y, z [mm] and the frame-buffer
// column and row [pixels] at which the camera saw it, read as by the scanf format
// "%lf %lf %lf %lf %lf". Numbers are separated by any white space; line breaks carry no
// meaning. At most MAX_POINTS points.
#pragma once

#include <cstdio>

#include "calib/points.h"

// Reads every point of an open file into data (point k at index k) and leaves the stream at
// its end. Throws calib_error, with a message that begins "load_cd_data: ", for more than
// MAX_POINTS points, for text that is not a number, for a last point cut short by the end of
// the file and for a value that is not finite. A read error ends the reading like the end of
// the file.
void load_cd_data(std::FILE* file, calibration_data& data);
