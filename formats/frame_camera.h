// SPDX-License-Identifier: MIT
// A camera known by its frame alone: square pixels of the nominal pitch, read out one to one,
// the image centre at the frame's middle; from two whole numbers or from COLSxROWS text.
#pragma once

#include <string_view>

#include "rigcal/types.h"

namespace rigcal::detail {

// Throws rigcal::error (invalid_input) for a frame outside 1 x 1 to 100000 x 100000 pixels.
camera_model frame_camera(int cols, int rows, double pixel_mm);
// The same from "COLSxROWS" (such as "1280x960"); throws rigcal::error for any other text.
camera_model frame_camera(std::string_view size, double pixel_mm);

}  // namespace rigcal::detail
